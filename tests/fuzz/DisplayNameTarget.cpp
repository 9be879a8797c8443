// The desktop folder's ParseDisplayName fed arbitrary UTF-16: lone surrogates, NULs, names far
// beyond any path limit, and names inside a small tree of folders, files and links made for it.
// Every answer is S_OK with a sound identifier list, or a failing code with no list.
//
// Input: the first byte chooses how the name is built, the rest are UTF-16 code units, low byte
// first.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "FuzzTarget.h"
#include "shell/ShlObj.h"

namespace {

constexpr std::uint8_t kPrefixMask = 0x03;  // 0 none, 1 "/", 2 the tree below, 3 "~/"
constexpr std::uint8_t kNoEaten = 0x04;
constexpr std::uint8_t kNoAttributes = 0x08;
constexpr std::uint8_t kHuge = 0x10;  // the name repeated well past every limit
constexpr std::uint8_t kAllAttributes = 0x20;
constexpr std::size_t kHugeUnits =
    std::size_t{3} * MAX_PATH;  // past the path limit, whatever the prefix

// Folders, a file, links that loop, dangle and point up, a folder nobody may enter, a name at the
// file system's limit and one in Cyrillic; removed when the process ends.
class Tree {
 public:
  Tree() {
    std::string pattern =
        std::filesystem::canonical(std::filesystem::temp_directory_path()).string() +
        "/wendrel-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
    namespace fs = std::filesystem;
    fs::create_directories(FPath + "/dir/sub");
    fs::create_directories(FPath + "/\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0");
    fs::create_directory(FPath + "/" + std::string(255, 'n'));
    // Names that are not UTF-8, and the look-alike that damaged bytes used to turn into.
    fs::create_directory(FPath + "/bad\xFF");
    fs::create_directory(FPath + "/bad\xEF\xBF\xBD");
    fs::create_directory(FPath + "/\xC0\xAF");
    fs::create_directories(FPath + "/locked/inner");
    fs::permissions(FPath + "/locked", fs::perms::none);
    {
      std::FILE* f = std::fopen((FPath + "/file").c_str(), "w");
      if (f) std::fclose(f);
    }
    fs::create_symlink("loop", FPath + "/loop");
    fs::create_symlink("dir", FPath + "/link");
    fs::create_symlink("nowhere", FPath + "/dangling");
    fs::create_symlink("..", FPath + "/up");
  }
  ~Tree() {
    std::error_code ec;
    std::filesystem::permissions(FPath + "/locked", std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(FPath, ec);
  }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

const Tree& TheTree() {
  static const Tree tree;
  return tree;
}

IShellFolder* Desktop() {
  static const ComPtr<IShellFolder> desktop = [] {
    ComPtr<IShellFolder> d;
    if (FAILED(SHGetDesktopFolder(d.ReleaseAndGetAddressOf())))
      throw std::runtime_error("no desktop folder");
    return d;
  }();
  return desktop.Get();
}

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// A list that is neither null nor the value put there before the call.
PIDLIST_RELATIVE const kUntouched = reinterpret_cast<PIDLIST_RELATIVE>(std::uintptr_t{0x1});

}  // namespace

const std::vector<std::string>& FuzzDictionary() {
  // Code units, low byte first.
  static const std::vector<std::string> tokens = {
      std::string("/\0", 2),
      std::string(".\0", 2),
      std::string(".\0.\0", 4),
      std::string("~\0", 2),
      std::string("\0\0", 2),
      std::string("\x00\xD8", 2),
      std::string("\x00\xDC", 2),
      std::string("\x3D\xD8\x00\xDE", 4),
      std::string("\xFF\xFF", 2),
      std::string("\xFE\xFF", 2),
      std::string("d\0i\0r\0", 6),
      std::string("s\0u\0b\0", 6),
      std::string("f\0i\0l\0e\0", 8),
      std::string("l\0o\0o\0p\0", 8),
      std::string("l\0i\0n\0k\0", 8),
      std::string("u\0p\0", 4),
      std::string("l\0o\0c\0k\0e\0d\0", 12),
      std::string("\x1F\x04\x30\x04", 4),
      std::string("\\\0", 2),
      std::string(":\0", 2),
      std::string("\n\0", 2),
      // Stand-ins for bytes that are not UTF-8, and names made of them.
      std::string("\xFF\xDC", 2),
      std::string("\x80\xDC", 2),
      std::string("\xC3\xDC\xA9\xDC", 4),
      std::string("\xFD\xFF", 2),
      std::string("b\0a\0d\0", 6),
  };
  return tokens;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t flags = size ? data[0] : 0;
  std::u16string body;
  for (std::size_t i = 1; i + 1 < size; i += 2)
    body.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  if (flags & kHuge && !body.empty()) {
    const std::u16string piece = body;
    while (body.size() < kHugeUnits) body += piece;
  }
  switch (flags & kPrefixMask) {
    case 1: body.insert(0, u"/"); break;
    case 2: body.insert(0, Widen(TheTree().Path() + "/")); break;
    case 3: body.insert(0, u"~/"); break;
  }
  // The name ends at its first NUL, as the caller's string would.
  const std::size_t length = std::char_traits<char16_t>::length(body.c_str());

  ULONG eaten = 0xDEAD;
  const ULONG asked = flags & kAllAttributes ? 0xFFFFFFFFu : SFGAO_FOLDER | SFGAO_FILESYSTEM;
  ULONG attributes = asked;
  PIDLIST_RELATIVE pidl = kUntouched;
  const HRESULT hr = Desktop()->ParseDisplayName(nullptr, nullptr, body.data(),
                                                 flags & kNoEaten ? nullptr : &eaten, &pidl,
                                                 flags & kNoAttributes ? nullptr : &attributes);
  if (FAILED(hr)) {
    if (pidl != nullptr)
      FuzzFailure("failed with " + HResultText(hr) + " but left a list", data, size);
    return 0;
  }
  if (hr != S_OK)
    FuzzFailure("success code " + std::to_string(hr) + " other than S_OK", data, size);
  if (pidl == nullptr || pidl == kUntouched) {
    FuzzFailure("S_OK without a list", data, size);
    return 0;
  }
  const std::string path = ILPathOf(pidl);
  if (path.empty() || path[0] != '/')
    FuzzFailure("a list for the non-absolute path '" + path + "'", data, size);
  // A sound list is the one its own path makes again.
  auto same = [&](PCIDLIST_ABSOLUTE other) {
    return ILGetSize(other) == ILGetSize(pidl) && std::memcmp(other, pidl, ILGetSize(pidl)) == 0;
  };
  if (PIDLIST_ABSOLUTE again = ILCreateFromPathA(path.c_str())) {
    if (!same(again))
      FuzzFailure("the list does not stand for its own path '" + path + "'", data, size);
    ILFree(again);
  } else {
    FuzzFailure("the list's path '" + path + "' makes no list", data, size);
  }
  // Its path, bytes that are not UTF-8 and all, parses to the very same list.
  PIDLIST_RELATIVE reparsed = nullptr;
  std::u16string pathText = Utf8ToUtf16(path);
  const HRESULT again =
      Desktop()->ParseDisplayName(nullptr, nullptr, pathText.data(), nullptr, &reparsed, nullptr);
  if (FAILED(again) || !reparsed || !same(reparsed))
    FuzzFailure(
        "the list's path '" + path + "' parses to another list (" + HResultText(again) + ")", data,
        size);
  ILFree(reparsed);
  if (!(flags & kNoEaten) && eaten > length)
    FuzzFailure(std::to_string(eaten) + " characters eaten of " + std::to_string(length), data,
                size);
  if (!(flags & kNoAttributes) && (attributes & ~asked) != 0)
    FuzzFailure("attributes beyond those asked for", data, size);
  ILFree(pidl);
  return 0;
}
