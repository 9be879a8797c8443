// A peer file watcher run as a child process whose report is read line by line as it comes, each
// line timestamped on arrival and sorted into the kind of change it reports.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"

namespace bench {

// How one peer is started and how its lines are read.
struct PeerSpec {
  std::string Name;
  std::vector<std::string> Argv;
  Kind (*Classify)(const std::string& line) = nullptr;
  // Printed on standard error once its watches are in place, if it says so at all.
  std::string ReadyText;
};

// inotifywait, fswatch or watchdog watching `folder`; `events` narrows inotifywait to the
// kernel events our service asks for.
PeerSpec MakePeer(const std::string& name, const std::string& folder, bool recursive,
                  const std::string& inotifyEvents, const std::string& watchdogScript);

class PeerProcess {
 public:
  explicit PeerProcess(const PeerSpec& spec);
  // Terminates the peer (it was started here, so by its own id) and reaps it.
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  int Pid() const { return FPid; }
  std::int64_t SpawnNs() const { return FSpawnNs; }
  Tally& Counts() { return FTally; }
  // Waits until the peer printed ReadyText on standard error; the time it did, or 0.
  std::int64_t WaitReady(int timeoutMs);
  std::string StandardError();
  bool Exited();

 private:
  void ReadOutput();
  void ReadError();

  PeerSpec FSpec;
  int FPid = -1;
  int FOut = -1;
  int FErr = -1;
  std::int64_t FSpawnNs = 0;
  Tally FTally;
  std::mutex FErrMutex;
  std::string FErrText;
  std::atomic<std::int64_t> FReadyNs{0};
  std::thread FOutReader;
  std::thread FErrReader;
};

}  // namespace bench
