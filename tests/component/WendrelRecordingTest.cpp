// The watch component against a recording "shell32.dll": exactly what reaches the shell's
// change-notification entry points, and when. Folder names are parsed by the real desktop folder.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestMainForm.h"
#include "Wendrel.h"

namespace {

// Holds the arguments of one call to either register entry point, copied out so a test can check
// them after the call has returned. The path is kept as text because the entries belong to the
// caller. RecordingRegister fills these fields by position, so a reordered or inserted field must
// be matched there.
struct RegisterCall {
  HWND hwnd;
  int sources;
  LONG events;
  UINT msg;
  int count;
  std::string path;
  BOOL recursive;
  // Through the registration that takes what is left out: its patterns and flags.
  bool excluding = false;
  // Becomes "(null)" when the excluding registration was given a null pointer, so that null and an
  // empty list stay apart: the case with only the .gitignore files expects "" and would fail on
  // null.
  std::string patterns;
  DWORD flags = 0;
};

// Shared by the fake entry points and the tests as one global, because plain function pointers
// carry no context. Assigning Recorder{} clears the history, takes back a refusal and restarts the
// ids at 100.
struct Recorder {
  std::vector<std::string> log;  // "register <path>" / "deregister <id>", in call order
  std::vector<RegisterCall> registers;
  std::vector<ULONG> deregisters;
  // Starts well away from 0, the id the watch hands back when it holds no registration, so
  // "deregister 100" and "deregister 0" cannot be mistaken for each other.
  ULONG nextId = 100;
  std::optional<DWORD> refuseWith;  // the register call returns 0 with this last error
} rec;

ULONG RecordingRegister(HWND hwnd, int sources, LONG events, UINT msg, int count,
                        const SHChangeNotifyEntry* entries) {
  // Reads just the first entry, which is enough while the watch registers one folder at a time;
  // the tests check that count separately.
  const std::string path = entries ? ILPathOf(entries[0].pidl) : "";
  rec.registers.push_back(
      {hwnd, sources, events, msg, count, path, entries ? entries[0].fRecursive : 0, false, {}, 0});
  // Logged before the refusal is looked at, so a refused call leaves a record too.
  rec.log.push_back("register " + path);
  if (rec.refuseWith) {
    // Has to be set before returning 0: the watch builds its exception from this last error.
    SetLastError(*rec.refuseWith);
    return 0;
  }
  return rec.nextId++;
}

ULONG RecordingRegisterExcluding(HWND hwnd, int sources, LONG events, UINT msg, int count,
                                 const SHChangeNotifyEntry* entries, LPCSTR patterns, DWORD flags) {
  // Lets the plain fake record the call and choose the id, then completes that record. back() is
  // valid even after a refusal, since the plain fake stores its record first. The log line ends up
  // as "register <path> excluding", and both registrations draw ids from the same sequence.
  const ULONG id = RecordingRegister(hwnd, sources, events, msg, count, entries);
  RegisterCall& call = rec.registers.back();
  call.excluding = true;
  call.patterns = patterns ? patterns : "(null)";
  call.flags = flags;
  rec.log.back() += " excluding";
  return id;
}

BOOL RecordingDeregister(ULONG id) {
  rec.deregisters.push_back(id);
  // The shared log keeps the order between the two kinds of call, which the separate vectors
  // cannot show: a restart must read as deregister, then register.
  rec.log.push_back("deregister " + std::to_string(id));
  return TRUE;
}

// Publishes a "shell32.dll" with just the chosen exports, so a test can play a shell that lacks
// some of them. The casts to FARPROC drop the signatures, so the compiler will not notice if a
// fake stops matching the type the component calls it through.
void InstallShell(bool withRegister, bool withDeregister, bool withExcluding) {
  std::vector<ModuleExport> exports;
  if (withRegister)
    exports.push_back({"SHChangeNotifyRegister", reinterpret_cast<FARPROC>(&RecordingRegister)});
  if (withExcluding)
    exports.push_back({"SHChangeNotifyRegisterExcluding",
                       reinterpret_cast<FARPROC>(&RecordingRegisterExcluding)});
  if (withDeregister)
    exports.push_back(
        {"SHChangeNotifyDeregister", reinterpret_cast<FARPROC>(&RecordingDeregister)});
  RegisterModule("shell32.dll", std::move(exports));
}

class WendrelRecording : public ::testing::Test {
 protected:
  void SetUp() override { Start(true, true); }
  // Rebuilds everything in dependency order: the old watch goes before its unit, and the new unit
  // comes after the module it takes its entry points from. The main form must exist before a watch
  // is switched on, or its host has no parent window. The recorder is cleared first, so a watch
  // still on at this point would leave its deregistration in the new record; switch it off before
  // calling this again.
  void Start(bool withRegister, bool withDeregister, bool withExcluding = true) {
    rec = Recorder{};
    watch.reset();
    unit.reset();
    InstallShell(withRegister, withDeregister, withExcluding);
    unit = std::make_unique<WendrelUnit>();
    TestMainForm();
    watch.reset(new TWendrel(nullptr));
  }
  void TearDown() override {
    // The watch goes first because destroying it while it is on still calls the deregister entry
    // point.
    watch.reset();
    unit.reset();
    UnregisterModule("shell32.dll");
  }

  // The path ends in the name given here; the test on letter case relies on that when it changes
  // the last character.
  TempDir dirA{"a"};
  TempDir dirB{"b"};
  // Declared before the watch, so that member destruction too would take the watch down first.
  std::unique_ptr<WendrelUnit> unit;
  std::unique_ptr<TWendrel> watch;
};

TEST_F(WendrelRecording, StartUpFindsBothEntryPointsAndGivesTheLibraryBack) {
  EXPECT_NE(Wendrel::RegisterEntryPoint(), nullptr);
  EXPECT_NE(Wendrel::DeregisterEntryPoint(), nullptr);
  EXPECT_NE(Wendrel::DesktopFolder(), nullptr);
  // Zero means the library was released once the entry points were found; the pointers are kept
  // without holding a reference.
  EXPECT_EQ(ModuleReferenceCount("shell32.dll"), 0);
}

// Pairs the recursion setting with both places it must show up: the sources mask, which gains
// 0x1000, and the entry's own flag, which is -1 rather than 1 when set.
struct ScopeCase {
  bool recurse;
  int sources;
  BOOL recursive;
};

TEST_F(WendrelRecording, RegistersTheHostWithTheDiskEventsForEitherScope) {
  for (ScopeCase c : {ScopeCase{false, 0x0003, 0}, ScopeCase{true, 0x1003, -1}}) {
    SCOPED_TRACE(c.recurse ? "recursive" : "not recursive");
    rec = Recorder{};
    // Off before the setters run, so they merely store. In the second round a watch still on would
    // restart for the changed recursion and register more than once.
    watch->SetActive(false);
    watch->SetFolder(dirA.Path());
    watch->SetRecurseSubfolders(c.recurse);
    watch->SetActive(true);
    ASSERT_EQ(rec.registers.size(), 1u);
    const RegisterCall& r = rec.registers[0];
    EXPECT_EQ(r.sources, c.sources);
    EXPECT_EQ(r.recursive, c.recursive);
    EXPECT_EQ(r.events, 0x2381F);
    EXPECT_EQ(r.msg, 0x0400u);
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.path, dirA.Path());
    EXPECT_TRUE(watch->Active());
  }
}

// Each case starts with the watch on dirA, not recursive, switched on or off.
struct SetterCase {
  const char* name;
  bool startActive;
  // Receives the path of dirB, so a case can move the watch without capturing the fixture.
  std::function<void(TWendrel&, const std::string& other)> change;
  std::vector<std::string> expected;  // calls after the change; %A / %B stand for the folders
};

TEST_F(WendrelRecording, SettersRestartARunningWatchAndOnlyStoreOtherwise) {
  const std::vector<SetterCase> cases = {
      {"same folder while on",
       true,
       [](TWendrel& w, const std::string&) { w.SetFolder(w.Folder()); },
       {}},
      {"same recursion while on",
       true,
       [](TWendrel& w, const std::string&) { w.SetRecurseSubfolders(false); },
       {}},
      {"new folder while on",
       true,
       [](TWendrel& w, const std::string& b) { w.SetFolder(b); },
       {"deregister 100", "register %B"}},
      {"new recursion while on",
       true,
       [](TWendrel& w, const std::string&) { w.SetRecurseSubfolders(true); },
       {"deregister 100", "register %A"}},
      {"new folder while off",
       false,
       [](TWendrel& w, const std::string& b) { w.SetFolder(b); },
       {}},
      {"new recursion while off",
       false,
       [](TWendrel& w, const std::string&) { w.SetRecurseSubfolders(true); },
       {}},
      {"new patterns while on",
       true,
       [](TWendrel& w, const std::string&) {
         TStrings patterns;
         patterns.Add("build/");
         w.SetExcludePatterns(&patterns);
       },
       {"deregister 100", "register %A excluding"}},
      {"the same patterns while on",
       true,
       [](TWendrel& w, const std::string&) { w.SetExcludePatterns(w.ExcludePatterns()); },
       {}},
      {"no patterns, as before, while on",
       true,
       [](TWendrel& w, const std::string&) { w.SetExcludePatterns(nullptr); },
       {}},
      {"the .gitignore files honoured while on",
       true,
       [](TWendrel& w, const std::string&) { w.SetUseGitIgnore(true); },
       {"deregister 100", "register %A excluding"}},
      {"the same for the .gitignore files while on",
       true,
       [](TWendrel& w, const std::string&) { w.SetUseGitIgnore(false); },
       {}},
      {"new patterns while off",
       false,
       [](TWendrel& w, const std::string&) {
         TStrings patterns;
         patterns.Add("build/");
         w.SetExcludePatterns(&patterns);
       },
       {}},
      {"the .gitignore files honoured while off",
       false,
       [](TWendrel& w, const std::string&) { w.SetUseGitIgnore(true); },
       {}},
      {"on twice", true, [](TWendrel& w, const std::string&) { w.SetActive(true); }, {}},
      {"off twice", false, [](TWendrel& w, const std::string&) { w.SetActive(false); }, {}},
  };
  for (const SetterCase& c : cases) {
    SCOPED_TRACE(c.name);
    watch.reset(new TWendrel(nullptr));
    watch->SetFolder(dirA.Path());
    watch->SetActive(c.startActive);
    // Wipes what the set-up recorded, leaving only the calls made by the change. A watch that
    // started on already holds id 100, so numbering resumes at 101. For "new folder while on" the
    // log then reads "deregister 100" and "register" with dirB's path.
    rec = Recorder{};
    rec.nextId = 101;
    c.change(*watch, dirB.Path());
    std::vector<std::string> expected;
    // Taken by value because the placeholders are replaced in place and the table is const. One
    // replacement for each placeholder is enough, as no expected line names a folder twice.
    for (std::string e : c.expected) {
      if (auto at = e.find("%A"); at != std::string::npos) e.replace(at, 2, dirA.Path());
      if (auto at = e.find("%B"); at != std::string::npos) e.replace(at, 2, dirB.Path());
      expected.push_back(e);
    }
    // Compares the whole log, so an extra call, a missing one or a register ahead of its
    // deregister all fail.
    EXPECT_EQ(rec.log, expected);
    EXPECT_EQ(watch->Active(), c.startActive);
    rec = Recorder{};
    // Destroying a watch that is still on records one more deregistration. It comes after the
    // checks, and the next round's reset discards it.
    watch.reset();
  }
}

TEST_F(WendrelRecording, TheSameHostWindowIsRegisteredAgainAfterSwitchingOff) {
  watch->SetFolder(dirA.Path());
  watch->SetActive(true);
  watch->SetActive(false);
  watch->SetActive(true);
  ASSERT_EQ(rec.registers.size(), 2u);
  EXPECT_NE(rec.registers[0].hwnd, nullptr);
  // Switching off ends the registration but keeps the host window, so the second registration
  // names the same handle. Only id 100 has been given back here; 101 is still in use.
  EXPECT_EQ(rec.registers[0].hwnd, rec.registers[1].hwnd);
  EXPECT_EQ(rec.deregisters, std::vector<ULONG>{100});
}

TEST_F(WendrelRecording, FolderComparisonIsExactSoCaseMatters) {
  watch->SetFolder(dirA.Path());
  watch->SetActive(true);
  rec.log.clear();
  std::string upper = dirA.Path();
  upper.back() = 'A';  // ".../a" -> ".../A", which does not exist: the restart then fails to parse
  EXPECT_THROW(watch->SetFolder(upper), EOleSysError);
  // A restart gives up the old registration before it parses the new folder. When the parse fails,
  // the log therefore stops after the deregister, the new name stays stored and the watch is left
  // off.
  EXPECT_EQ(rec.log, std::vector<std::string>{"deregister 100"});
  EXPECT_EQ(watch->Folder(), upper);
  EXPECT_FALSE(watch->Active());
}

TEST_F(WendrelRecording, AFolderThatCannotBeParsedRaisesAndLeavesTheWatchOff) {
  for (const std::string& folder :
       {dirA / "missing", std::string("relative/path"), std::string()}) {
    SCOPED_TRACE(folder);
    // The watch is off, so a bad name is accepted here without complaint; the failure comes from
    // switching on, before the register entry point is reached.
    watch->SetFolder(folder);
    try {
      watch->SetActive(true);
      ADD_FAILURE() << "no exception";
    } catch (const EOleSysError& e) {
      EXPECT_TRUE(FAILED(e.ErrorCode()));
      EXPECT_EQ(e.Message(), HResultText(e.ErrorCode()));
    }
    EXPECT_FALSE(watch->Active());
    EXPECT_TRUE(rec.registers.empty());
  }
}

TEST_F(WendrelRecording, ARefusedRegistrationRaisesWithTheShellsReasonAndLeavesTheWatchOff) {
  rec.refuseWith = ERROR_WATCH_LIMIT;
  watch->SetFolder(dirA.Path());
  try {
    watch->SetActive(true);
    ADD_FAILURE() << "no exception";
  } catch (const EOleSysError& e) {
    // The last error left by the fake arrives wrapped as an HRESULT, while the message is the text
    // of the unwrapped error.
    EXPECT_EQ(e.ErrorCode(), HRESULT_FROM_WIN32(ERROR_WATCH_LIMIT));
    EXPECT_EQ(e.Message(), ErrorText(ERROR_WATCH_LIMIT));
  }
  EXPECT_FALSE(watch->Active());
  // The failed switch left the watch off, so this does nothing. Had it counted as on, a deregister
  // call would show up here.
  watch->SetActive(false);
  EXPECT_TRUE(rec.deregisters.empty());
}

TEST_F(WendrelRecording, DestroyingAWatchingComponentDeregistersItOnce) {
  watch->SetFolder(dirA.Path());
  watch->SetActive(true);
  watch.reset();
  EXPECT_EQ(rec.deregisters, std::vector<ULONG>{100});
}

TEST_F(WendrelRecording, WhileDesignedItReadsOnButRegistersNothing) {
  watch->SetDesigning(true);
  watch->SetFolder(dirA.Path());
  watch->SetActive(true);
  EXPECT_TRUE(watch->Active());
  EXPECT_TRUE(rec.registers.empty());
  watch->SetActive(false);
  // Switching off does not ask whether anything was registered: it passes on the stored id, which
  // is 0 here.
  EXPECT_EQ(rec.deregisters, std::vector<ULONG>{0});
}

TEST_F(WendrelRecording, MissingEntryPointsMakeSwitchingASilentNoOp) {
  struct Case {
    bool withRegister, withDeregister;
  };
  for (Case c : {Case{false, true}, Case{true, false}, Case{false, false}}) {
    SCOPED_TRACE(testing::Message()
                 << "register " << c.withRegister << " deregister " << c.withDeregister);
    // Replaces the unit as well as the watch, since the entry points belong to the unit's
    // start-up. The excluding registration stays available throughout, yet with nothing to leave
    // out it is not used in place of a missing plain one.
    Start(c.withRegister, c.withDeregister);
    EXPECT_EQ(Wendrel::RegisterEntryPoint() != nullptr, c.withRegister);
    EXPECT_EQ(Wendrel::DeregisterEntryPoint() != nullptr, c.withDeregister);
    EXPECT_EQ(ModuleReferenceCount("shell32.dll"), 0);
    watch->SetFolder(dirA.Path());
    watch->SetActive(true);
    EXPECT_TRUE(watch->Active());
    watch->SetActive(false);
    EXPECT_FALSE(watch->Active());
    EXPECT_EQ(rec.registers.size(), c.withRegister ? 1u : 0u);
    // Switching off deregisters what switching on stored: 0 when nothing was registered.
    EXPECT_EQ(rec.deregisters, c.withDeregister ? std::vector<ULONG>{c.withRegister ? 100u : 0u}
                                                : std::vector<ULONG>{});
  }
}

TEST_F(WendrelRecording, StoredLayoutKeepsFolderWhenSetRecursionAlwaysAndTheHandlerByName) {
  watch->SetName("cmpWatch");
  std::string text = WriteComponentLayout(*watch);
  // An empty folder is not written, but the recursion setting is, even when it is False.
  EXPECT_EQ(text.find("Folder"), std::string::npos);
  EXPECT_NE(text.find("RecurseSubfolders = False"), std::string::npos);
  EXPECT_EQ(text.find("Active"), std::string::npos);
  EXPECT_EQ(text.find("OnChange"), std::string::npos);

  watch->SetFolder("/tmp/Папка");
  watch->SetRecurseSubfolders(true);
  text = WriteComponentLayout(*watch);
  TWendrel copy(nullptr);
  ReadComponentLayout(&copy, text);
  EXPECT_EQ(copy.Folder(), "/tmp/Папка");
  EXPECT_TRUE(copy.RecurseSubfolders());
  EXPECT_FALSE(copy.Active());
  EXPECT_TRUE(rec.registers.empty());
}

TEST_F(WendrelRecording, WhatIsLeftOutGoesWithTheRegistrationToAShellThatTakesIt) {
  struct Case {
    const char* what;
    std::vector<std::string> patterns;
    bool gitIgnore;
    bool excluding;  // through the registration that takes them
    std::string text;
    DWORD flags;
  };
  const std::vector<Case> cases = {
      {"nothing left out: the plain registration, as ever", {}, false, false, "", 0},
      {"patterns, one a line",
       {"node_modules/", "*.log", "!keep.log"},
       false,
       true,
       "node_modules/\n*.log\n!keep.log\n",
       0},
      {"the .gitignore files alone", {}, true, true, "", SHCNRX_GITIGNORE},
      {"both", {"/build"}, true, true, "/build\n", SHCNRX_GITIGNORE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rec = Recorder{};
    watch.reset(new TWendrel(nullptr));
    watch->SetFolder(dirA.Path());
    watch->SetRecurseSubfolders(true);
    // Added to the list directly while the watch is off; the lines are read when it is switched
    // on. Their order must survive, because a later line such as "!keep.log" takes back part of an
    // earlier "*.log".
    for (const std::string& p : c.patterns) watch->ExcludePatterns()->Add(p);
    watch->SetUseGitIgnore(c.gitIgnore);
    watch->SetActive(true);
    ASSERT_EQ(rec.registers.size(), 1u);
    const RegisterCall& r = rec.registers[0];
    EXPECT_EQ(r.excluding, c.excluding);
    EXPECT_EQ(r.sources, 0x1003);
    EXPECT_EQ(r.events, 0x2381F);
    EXPECT_EQ(r.path, dirA.Path());
    // The plain registration has no such arguments, so the record would hold nothing but its
    // defaults. For the others, every line ends in a newline, the last one included.
    if (c.excluding) {
      EXPECT_EQ(r.patterns, c.text);
      EXPECT_EQ(r.flags, c.flags);
    }
    watch->SetActive(false);
    EXPECT_EQ(rec.deregisters, std::vector<ULONG>{100});
  }
}

TEST_F(WendrelRecording, AShellWithoutTheExcludingRegistrationGetsThePlainOne) {
  // Offers both ordinary entry points but not the excluding one. Switching on must then fall back
  // to the plain registration instead of failing, although patterns are set.
  Start(true, true, false);
  EXPECT_EQ(Wendrel::RegisterExcludingEntryPoint(), nullptr);
  watch->SetFolder(dirA.Path());
  watch->ExcludePatterns()->Add("build/");
  watch->SetUseGitIgnore(true);
  watch->SetActive(true);
  ASSERT_EQ(rec.registers.size(), 1u);
  EXPECT_FALSE(rec.registers[0].excluding);
  EXPECT_TRUE(watch->Active());
}

TEST_F(WendrelRecording, LinesChangedInPlaceWhileOnCountFromTheNextSwitchOn) {
  watch->SetFolder(dirA.Path());
  watch->ExcludePatterns()->Add("a/");
  watch->SetActive(true);
  // Editing the list in place does not restart the watch, unlike SetExcludePatterns with different
  // lines. The shell keeps "a/\n" until the watch goes off and on again, and then gets "a/\nb/\n".
  watch->ExcludePatterns()->Add("b/");
  EXPECT_EQ(rec.log, std::vector<std::string>{"register " + dirA.Path() + " excluding"});
  watch->SetActive(false);
  watch->SetActive(true);
  ASSERT_EQ(rec.registers.size(), 2u);
  EXPECT_EQ(rec.registers[0].patterns, "a/\n");
  EXPECT_EQ(rec.registers[1].patterns, "a/\nb/\n");
}

TEST_F(WendrelRecording, StoredLayoutKeepsPatternsWhenThereAreAndTheGitIgnoreFilesWhenHonoured) {
  watch->SetName("cmpWatch");
  std::string text = WriteComponentLayout(*watch);
  // As every layout written before they existed.
  EXPECT_EQ(text.find("ExcludePatterns"), std::string::npos) << text;
  EXPECT_EQ(text.find("UseGitIgnore"), std::string::npos) << text;

  watch->ExcludePatterns()->Add("node_modules/");
  watch->ExcludePatterns()->Add("# a comment, kept as written");
  // The quotes matter: the layout puts strings between single quotes, so these must be escaped on
  // writing and restored on reading.
  watch->ExcludePatterns()->Add("!keep 'this'.log");
  watch->SetUseGitIgnore(true);
  text = WriteComponentLayout(*watch);
  EXPECT_NE(text.find("  ExcludePatterns.Strings = (\n    'node_modules/'\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("  UseGitIgnore = True\n"), std::string::npos) << text;
  TWendrel copy(nullptr);
  ReadComponentLayout(&copy, text);
  EXPECT_EQ(copy.ExcludePatterns()->Items(), watch->ExcludePatterns()->Items());
  EXPECT_TRUE(copy.UseGitIgnore());
  EXPECT_TRUE(rec.registers.empty());

  TWendrel plain(nullptr);
  // A layout that mentions neither property must load with no patterns and the .gitignore files
  // ignored.
  ReadComponentLayout(&plain, "object cmpWatch: TWendrel\n  RecurseSubfolders = True\nend\n");
  EXPECT_EQ(plain.ExcludePatterns()->Count(), 0);
  EXPECT_FALSE(plain.UseGitIgnore());
}

}  // namespace
