#include "shell/ShlObj.h"

#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

std::u16string utf16(const std::string& s) { return QString::fromUtf8(s).toStdU16String(); }

std::string repeat(const std::string& s, int times) {
  std::string out;
  while (times-- > 0) out += s;
  return out;
}

struct Parsed {
  HRESULT hr;
  std::string path;  // of the identifier list; empty when there is none
  ULONG eaten;
  ULONG attributes;
};

// Calls ParseDisplayName the way the watch component does, with every out-value preset to a
// sentinel so a value left untouched shows.
Parsed parse(std::u16string name, ULONG attributes = ~0u) {
  IShellFolder* desktop = nullptr;
  EXPECT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  ULONG eaten = 12345;
  auto* sentinel = reinterpret_cast<PIDLIST_RELATIVE>(&eaten);
  PIDLIST_RELATIVE pidl = sentinel;
  Parsed p{desktop->ParseDisplayName(nullptr, nullptr, name.data(), &eaten, &pidl, &attributes),
           {},
           0,
           attributes};
  desktop->Release();
  EXPECT_NE(pidl, sentinel);
  if (pidl) p.path = ILPathOf(pidl);
  ILFree(pidl);
  p.eaten = eaten;
  return p;
}

class DesktopFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    root_ = tmp_.path().toStdString();
    mkdir((root_ + "/dir").c_str(), 0755);
    mkdir((root_ + "/dir/sub").c_str(), 0755);
    mkdir((root_ + "/other").c_str(), 0755);
    mkdir((root_ + "/other/deep").c_str(), 0755);
    std::ofstream(root_ + "/file") << "x";
    ASSERT_EQ(symlink((root_ + "/other/deep").c_str(), (root_ + "/dir/link").c_str()), 0);
    ASSERT_EQ(symlink((root_ + "/nowhere").c_str(), (root_ + "/dangling").c_str()), 0);
    ASSERT_EQ(symlink((root_ + "/loop").c_str(), (root_ + "/loop").c_str()), 0);
  }
  QTemporaryDir tmp_;
  std::string root_;
};

// Sets $HOME for one test and puts back what was there. The suite's threads all end within their
// tests, so while HOME changes no other thread runs to read the environment.
class HomeScope {
 public:
  explicit HomeScope(const std::string& home) {
    if (const char* old = std::getenv("HOME")) old_ = old;
    setenv("HOME", home.c_str(), 1);  // NOLINT(concurrency-mt-unsafe): no other thread runs
  }
  ~HomeScope() {
    if (old_)
      setenv("HOME", old_->c_str(), 1);  // NOLINT(concurrency-mt-unsafe): no other thread runs
    else
      unsetenv("HOME");  // NOLINT(concurrency-mt-unsafe): no other thread runs
  }

 private:
  std::optional<std::string> old_;
};

TEST_F(DesktopFolderTest, NamesAreNormalisedOnTheirTextAndMustExist) {
  HomeScope home(root_ + "/dir");
  const std::string r = root_;
  struct Case {
    std::string name, path;
  } cases[] = {
      {r + "/dir", r + "/dir"},
      {r + "//dir///sub/", r + "/dir/sub"},
      // Only the normalised path has to fit.
      {r + std::string(MAX_PATH, '/') + "dir" + repeat("/.", MAX_PATH), r + "/dir"},
      {r + "/dir/./sub/../sub/.", r + "/dir/sub"},
      {r + "/dir/sub/../../file", r + "/file"},
      // ".." takes back the name as written, not where a link leads.
      {r + "/dir/link/..", r + "/dir"},
      {r + "/dir/link", r + "/dir/link"},
      {"/", "/"},
      {"/../..", "/"},
      {"/../.." + r + "/dir", r + "/dir"},
      {"~", r + "/dir"},
      {"~/", r + "/dir"},
      {"~/sub/", r + "/dir/sub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Parsed p = parse(utf16(c.name));
    EXPECT_EQ(p.hr, S_OK) << HResultText(p.hr);
    EXPECT_EQ(p.path, c.path);
  }
}

struct Account {
  std::string name, home;
};

// An entry of the account database, or none; `lookUp` is getpwnam_r or getpwuid_r with its key,
// which unlike getpwnam and getpwuid keep what they find in the caller's buffer.
template <class LookUp>
std::optional<Account> FindAccount(const LookUp& lookUp) {
  std::vector<char> buf(1024);
  passwd entry{};
  passwd* found = nullptr;
  int error = 0;
  while ((error = lookUp(&entry, buf.data(), buf.size(), &found)) == ERANGE)
    buf.resize(buf.size() * 2);
  if (error != 0 || !found) return std::nullopt;
  return Account{found->pw_name, found->pw_dir};
}

std::optional<Account> AccountNamed(const std::string& name) {
  return FindAccount([&](auto... out) { return getpwnam_r(name.c_str(), out...); });
}

std::optional<Account> AccountOf(uid_t uid) {
  return FindAccount([&](auto... out) { return getpwuid_r(uid, out...); });
}

// As a shell reads it: ~ann is the home of the account ann, whoever types it.
TEST_F(DesktopFolderTest, TildeAndAnAccountsNameStartInThatAccountsHome) {
  HomeScope home(root_ + "/dir");
  std::vector<std::string> accounts = {"root"};
  if (const std::optional<Account> me = AccountOf(geteuid())) accounts.push_back(me->name);
  for (const std::string& account : accounts) {
    SCOPED_TRACE(account);
    const std::optional<Account> entry = AccountNamed(account);
    ASSERT_TRUE(entry.has_value());
    struct stat st {};
    if (stat(entry->home.c_str(), &st) != 0) continue;  // an account whose home was never made
    std::string expected = entry->home;
    while (expected.size() > 1 && expected.back() == '/') expected.pop_back();
    for (const std::string& name : {"~" + account, "~" + account + "/", "~" + account + "/."}) {
      const Parsed p = parse(utf16(name));
      EXPECT_EQ(p.hr, S_OK) << name << ": " << HResultText(p.hr);
      EXPECT_EQ(p.path, expected) << name;
    }
  }
  // A file name that starts with ~ is still found by its full path.
  std::ofstream(root_ + "/dir/~notes") << "x";
  EXPECT_EQ(parse(utf16(root_ + "/dir/~notes")).hr, S_OK);
}

TEST_F(DesktopFolderTest, EachFailureHasItsOwnCodeAndText) {
  const std::string r = root_;
  // What the user reads: what is wrong, and what would be right.
  const char* const notAbsolute =
      "The name must be an absolute path, starting with / or with ~ for your home folder (for "
      "example /home/ann/Photos or ~/Photos). It is read as typed, so blanks before it, $HOME and "
      "file:// addresses do not work.";
  const char* const missing =
      "No file or folder of that name exists. Check its spelling (upper and lower case differ) or "
      "create it first.";
  const char* const empty =
      "No folder is given: the name is empty. Type the path of a folder, for example "
      "/home/ann/Photos or ~/Photos.";
  const char* const trailingBlank =
      "No file or folder of that name exists, and the name ends in a blank. It is read as typed, "
      "so blanks after it are part of the name: remove them, or check its spelling (upper and "
      "lower case differ) or create it first.";
  const char* const noSuchAccount =
      "The name starts with ~ and an account's name, but no account of that name exists. Check "
      "the name after ~, or start with ~/ for your own home folder (for example ~/Photos).";
  const char* const missingOnTheWay =
      "A folder in the path does not exist. Check the spelling of each name in it (upper and "
      "lower case differ) or create the missing folders first.";
  const char* const fileOnTheWay =
      "The path leads to a file where a folder is needed. Give the path of a folder; each name on "
      "the way to it must be a folder too.";
  const char* const tooLong =
      "The path is too long: each name in it may have at most 255 bytes, and the whole path at "
      "most 4095. Choose a folder with a shorter path.";
  const char* const linkLoop =
      "The path cannot be followed: its symbolic links lead round in a loop, or through too many "
      "links. Give the folder's own path, or mend the link.";
  struct Case {
    std::u16string name;
    HRESULT hr;
    const char* text;  // what the platform's text for it must say
  } cases[] = {
      {u"", HRESULT_FROM_WIN32(ERROR_EMPTY_NAME), empty},
      {u"dir/sub", HRESULT_FROM_WIN32(ERROR_INVALID_NAME), notAbsolute},
      {u"~nosuchuser/x", HRESULT_FROM_WIN32(ERROR_NO_SUCH_USER), noSuchAccount},
      {u"~nosuchuser", HRESULT_FROM_WIN32(ERROR_NO_SUCH_USER), noSuchAccount},
      {u" ", HRESULT_FROM_WIN32(ERROR_INVALID_NAME), notAbsolute},
      {utf16(r + "/dir "), HRESULT_FROM_WIN32(ERROR_TRAILING_BLANK), trailingBlank},
      {utf16(r + "/dir/\t"), HRESULT_FROM_WIN32(ERROR_TRAILING_BLANK), trailingBlank},
      // The blank is not what is wrong when a folder on the way is missing.
      {utf16(r + "/missing/dir "), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), missingOnTheWay},
      {utf16(" " + r), HRESULT_FROM_WIN32(ERROR_INVALID_NAME), notAbsolute},
      {u"$HOME/dir", HRESULT_FROM_WIN32(ERROR_INVALID_NAME), notAbsolute},
      {utf16("file://" + r), HRESULT_FROM_WIN32(ERROR_INVALID_NAME), notAbsolute},
      {utf16(r + "/missing"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), missing},
      {utf16(r + "/dangling"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), missing},
      {utf16(r + "/DIR"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), missing},
      {utf16(r + "/missing/sub"), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), missingOnTheWay},
      {utf16(r + "/file/sub"), HRESULT_FROM_WIN32(ERROR_DIRECTORY), fileOnTheWay},
      {utf16(r + "/file/sub/.."), S_OK, ""},  // lexically that is the file itself
      {utf16(r + "/" + std::string(256, 'n')), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE),
       tooLong},
      {utf16(r + "/" + std::string(256, 'n') + "/x"),
       HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE), tooLong},
      {utf16(r + repeat("/d", MAX_PATH / 2)), HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE),
       tooLong},
      {utf16(r + "/loop"), HRESULT_FROM_WIN32(ERROR_CANT_RESOLVE_FILENAME), linkLoop},
      {u"/tmp/\xD800x", E_INVALIDARG, "parameter is incorrect"},
      // Lone surrogates that stand for no byte string, and stand-ins spelling "\xC3\xA9", whose
      // one form is U+00E9 itself.
      {u"/tmp/\xDC41", E_INVALIDARG, "parameter is incorrect"},
      {u"/tmp/\xDD00", E_INVALIDARG, "parameter is incorrect"},
      {u"/tmp/x\xDBFF", E_INVALIDARG, "parameter is incorrect"},
      {u"/tmp/\xDCC3\xDCA9", E_INVALIDARG, "parameter is incorrect"},
      // The stand-in of a NUL byte: no file name holds one.
      {u"/tmp/\xDC00", HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME), "NUL character"},
      {u"/tmp\xDC00/x", HRESULT_FROM_WIN32(ERROR_BAD_PATHNAME), "NUL character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(QString::fromStdU16String(c.name.substr(0, 120)).toStdString());
    const Parsed p = parse(c.name);
    EXPECT_EQ(p.hr, c.hr) << HResultText(p.hr);
    EXPECT_NE(HResultText(p.hr).find(c.text), std::string::npos) << HResultText(p.hr);
    if (FAILED(p.hr)) {
      EXPECT_EQ(p.path, "");
    }
  }
}

TEST_F(DesktopFolderTest, MissingOutValuesAndNamesAreRefused) {
  IShellFolder* desktop = nullptr;
  ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  std::u16string name = utf16(root_);
  EXPECT_EQ(desktop->ParseDisplayName(nullptr, nullptr, name.data(), nullptr, nullptr, nullptr),
            E_POINTER);
  auto* sentinel = reinterpret_cast<PIDLIST_RELATIVE>(&desktop);
  PIDLIST_RELATIVE pidl = sentinel;
  EXPECT_EQ(desktop->ParseDisplayName(nullptr, nullptr, nullptr, nullptr, &pidl, nullptr),
            E_INVALIDARG);
  EXPECT_EQ(pidl, nullptr);
  // Characters-eaten and attributes may be left out.
  ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, name.data(), nullptr, &pidl, nullptr),
            S_OK);
  EXPECT_EQ(ILPathOf(pidl), root_);
  ILFree(pidl);
  desktop->Release();
}

TEST_F(DesktopFolderTest, AttributesAreMaskedAndEveryUnitOfTheNameIsEaten) {
  const std::string emoji = root_ + "/\xF0\x9F\x93\x81";  // outside the 16-bit plane: two units
  ASSERT_EQ(mkdir(emoji.c_str(), 0755), 0);
  const std::u16string name = utf16(emoji + "/");
  Parsed p = parse(name);
  ASSERT_EQ(p.hr, S_OK);
  EXPECT_EQ(p.path, emoji);
  EXPECT_EQ(p.eaten, name.size());
  EXPECT_EQ(p.attributes, SFGAO_FOLDER | SFGAO_FILESYSTEM);

  p = parse(utf16(root_ + "/file"));
  EXPECT_EQ(p.attributes, SFGAO_FILESYSTEM);
  // The watch component asks for nothing, and must get nothing.
  p = parse(utf16(root_ + "/dir"), 0);
  EXPECT_EQ(p.attributes, 0u);
  p = parse(utf16(root_ + "/dir"), SFGAO_FOLDER);
  EXPECT_EQ(p.attributes, SFGAO_FOLDER);
}

TEST_F(DesktopFolderTest, OddNamesRoundTripByteForByte) {
  std::string longName;
  while (longName.size() < 253) longName += "\xC3\xA9";  // é: 254 bytes, then one more
  longName += "x";
  ASSERT_EQ(longName.size(), 255u);
  for (const std::string& leaf : {std::string("line\nbreak"), longName,
                                  std::string("\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0"),  // Папка
                                  std::string(" lead and trail "), std::string("a\\b:c*?\"<>|")}) {
    SCOPED_TRACE(leaf);
    const std::string path = root_ + "/" + leaf;
    ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
    const Parsed p = parse(utf16(path));
    ASSERT_EQ(p.hr, S_OK) << HResultText(p.hr);
    EXPECT_EQ(p.path, path);

    PIDLIST_ABSOLUTE pidl = ILCreateFromPathA(p.path.c_str());
    char buf[MAX_PATH + 1];
    ASSERT_TRUE(SHGetPathFromIDListA(pidl, buf));
    EXPECT_EQ(std::string(buf), path);
    ILFree(pidl);
  }
}

// Names on this file system are bytes. Each parses, in the form the watch component gives it, to
// exactly its own bytes, also beside a folder that differs only where the name is not UTF-8.
TEST_F(DesktopFolderTest, NamesThatAreNotUtf8ParseToExactlyTheirOwnBytes) {
  const std::string leaves[] = {
      "bad\xFF",
      "bad\xFE",
      std::string("\xFF") + "lead",
      std::string("mid\x80") + "dle",  // not UTF-8 anywhere ("mid\x80dle" would escape \x80d)
      "bad\xEF\xBF\xBD",               // U+FFFD itself, what a damaged byte used to become
      "\xC0\xAF",                      // an overlong '/'
      "\xE0\x80\xAF",                  // another
      "\xED\xA0\x80",                  // an encoded surrogate
      "cut\xD0",                       // cut short
      "\xC3\xA9",                      // é, next to stand-ins that would spell it
  };
  for (const std::string& leaf : leaves)
    ASSERT_EQ(mkdir((root_ + "/" + leaf).c_str(), 0755), 0) << leaf;
  for (const std::string& leaf : leaves) {
    SCOPED_TRACE(leaf);
    const std::string path = root_ + "/" + leaf;
    const std::u16string name = Utf8ToUtf16(path + "/sub/..");
    const Parsed p = parse(name);
    ASSERT_EQ(p.hr, S_OK) << HResultText(p.hr);
    EXPECT_EQ(p.path, path);
    EXPECT_EQ(p.eaten, name.size());
    // Handed back as a path, it is the same bytes, and parses to the same folder again.
    PIDLIST_ABSOLUTE pidl = ILCreateFromPathA(p.path.c_str());
    char buf[MAX_PATH + 1];
    ASSERT_TRUE(SHGetPathFromIDListA(pidl, buf));
    ILFree(pidl);
    EXPECT_EQ(std::string(buf), path);
    EXPECT_EQ(parse(Utf8ToUtf16(buf)).path, path);
  }
  // A name whose bytes do not exist is not taken for the look-alike that does.
  EXPECT_EQ(parse(Utf8ToUtf16(root_ + "/bad\xFD")).hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(parse(Utf8ToUtf16(root_ + "/bad\xFF\xFF")).hr,
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

TEST_F(DesktopFolderTest, AnUnsearchableParentIsAccessDenied) {
  const std::string locked = root_ + "/locked";
  ASSERT_EQ(mkdir(locked.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((locked + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  Parsed p{};
  if (geteuid() == 0) {
    // Root passes every permission check; another file-system identity, taken by one thread
    // only, drops that privilege for that thread alone.
    bool switched = false;
    std::thread([&] {
      setfsuid(65534);
      switched = setfsuid(static_cast<uid_t>(-1)) == 65534;
      if (switched) p = parse(utf16(locked + "/sub"));
    }).join();
    if (!switched) {
      chmod(locked.c_str(), 0700);
      GTEST_SKIP() << "cannot take another file-system identity here";
    }
  } else {
    p = parse(utf16(locked + "/sub"));
  }
  chmod(locked.c_str(), 0700);
  EXPECT_EQ(p.hr, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
  EXPECT_EQ(HResultText(p.hr),
            "Access is denied: this account may not open the folder or a folder on its path. "
            "Choose another folder, or ask its owner for read and search permission (r and x).");
  EXPECT_EQ(p.path, "");
}

TEST(DesktopFolder, ReferencesAreCountedAcrossThreads) {
  EXPECT_EQ(SHGetDesktopFolder(nullptr), E_POINTER);
  IShellFolder* desktop = nullptr;
  ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  ASSERT_NE(desktop, nullptr);
  EXPECT_EQ(desktop->AddRef(), 2u);
  EXPECT_EQ(desktop->Release(), 1u);

  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([desktop] {
      for (int i = 0; i < 20000; ++i) {
        desktop->AddRef();
        desktop->Release();
      }
    });
  for (auto& t : threads) t.join();
  {
    ComPtr<IShellFolder> held(desktop);
    EXPECT_EQ(desktop->AddRef(), 3u);
    desktop->Release();
  }
  // The last reference frees it; the sanitizer run sees a reference never given back as a leak.
  EXPECT_EQ(desktop->Release(), 0u);
}

void recordingRegister() {}

TEST(DesktopFolder, RegistersTheShellModuleButKeepsOneAlreadyThere) {
  UnregisterModule("shell32.dll");
  RegisterModule("SHELL32.DLL", {{"SHChangeNotifyRegister", &recordingRegister}});
  ComPtr<IShellFolder> desktop;
  ASSERT_EQ(SHGetDesktopFolder(desktop.ReleaseAndGetAddressOf()), S_OK);
  HMODULE m = LoadLibraryA("shell32.dll");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetProcAddress(m, "SHChangeNotifyRegister"), &recordingRegister);
  EXPECT_EQ(GetProcAddress(m, "SHGetDesktopFolder"), nullptr);
  FreeLibrary(m);

  UnregisterModule("shell32.dll");
  ASSERT_EQ(SHGetDesktopFolder(desktop.ReleaseAndGetAddressOf()), S_OK);
  m = LoadLibraryA("shell32.dll");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetProcAddress(m, "SHGetDesktopFolder"),
            reinterpret_cast<FARPROC>(&SHGetDesktopFolder));
  EXPECT_EQ(GetProcAddress(m, "SHChangeNotifyRegister"),
            reinterpret_cast<FARPROC>(&SHChangeNotifyRegister));
  EXPECT_EQ(GetProcAddress(m, "SHChangeNotifyDeregister"),
            reinterpret_cast<FARPROC>(&SHChangeNotifyDeregister));
  EXPECT_EQ(GetProcAddress(m, "SHBrowseForFolderA"),
            reinterpret_cast<FARPROC>(&SHBrowseForFolderA));
  EXPECT_EQ(GetProcAddress(m, "SHGetPathFromIDListA"),
            reinterpret_cast<FARPROC>(&SHGetPathFromIDListA));
  FreeLibrary(m);
  EXPECT_EQ(ModuleReferenceCount("shell32.dll"), 0);
}

}  // namespace
