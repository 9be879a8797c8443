/*
 * Turns absolute paths into item identifier lists and back, one record per path component, with
 * the component's bytes unaltered. Lists are built in a single allocation from CoTaskMemAlloc, so
 * the caller frees each with ILFree or CoTaskMemFree. Readers walk from record to record by byte
 * count until a count of 0, and trust those counts without a bound.
 */
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "shell/ShlObj.h"

namespace {

// Largest component a record can hold: the 16-bit count includes its own two bytes.
constexpr std::size_t kMaxComponent = 0xFFFF - sizeof(USHORT);

const SHITEMID* next(const SHITEMID* id) {
  // Must not be called on the ending record: its count of 0 would give the same address again.
  return reinterpret_cast<const SHITEMID*>(reinterpret_cast<const BYTE*>(id) + id->cb);
}

}  // namespace

// malloc may answer a size of 0 with null, which callers would take for a lack of memory.
void* CoTaskMemAlloc(std::size_t size) { return std::malloc(size ? size : 1); }
void CoTaskMemFree(void* p) { std::free(p); }
void ILFree(PIDLIST_ABSOLUTE pidl) { CoTaskMemFree(pidl); }

UINT ILGetSize(PCIDLIST_ABSOLUTE pidl) {
  if (!pidl) return 0;
  // Starts with the ending record's count: "/usr/lib" takes 2 + 5 + 5 = 12 bytes.
  UINT size = sizeof(USHORT);
  for (const SHITEMID* id = &pidl->mkid; id->cb; id = next(id)) size += id->cb;
  return size;
}

PIDLIST_ABSOLUTE ILClone(PCIDLIST_ABSOLUTE pidl) {
  if (!pidl) return nullptr;
  const UINT size = ILGetSize(pidl);
  auto* copy = static_cast<PIDLIST_ABSOLUTE>(CoTaskMemAlloc(size));
  std::memcpy(copy, pidl, size);
  return copy;
}

PIDLIST_ABSOLUTE ILCreateFromPathA(LPCSTR path) {
  if (!path || path[0] != '/') return nullptr;
  std::vector<std::string_view> parts;
  std::size_t total = sizeof(USHORT);
  std::string_view rest(path);
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Repeated and trailing slashes leave no record, so "//usr//lib/" gives the list of
    // "/usr/lib", and "/" just the ending record.
    if (part.empty()) continue;
    if (part.size() > kMaxComponent) return nullptr;
    parts.push_back(part);
    total += sizeof(USHORT) + part.size();
  }
  auto* pidl = static_cast<BYTE*>(CoTaskMemAlloc(total));
  BYTE* at = pidl;
  for (std::string_view part : parts) {
    const USHORT cb = static_cast<USHORT>(sizeof(USHORT) + part.size());
    // Copied bytewise, since a component of odd length puts the next count at an odd address.
    std::memcpy(at, &cb, sizeof cb);
    std::memcpy(at + sizeof cb, part.data(), part.size());
    at += cb;
  }
  const USHORT end = 0;
  std::memcpy(at, &end, sizeof end);
  return reinterpret_cast<PIDLIST_ABSOLUTE>(pidl);
}

std::string ILPathOf(PCIDLIST_ABSOLUTE pidl) {
  if (!pidl) return {};
  // Measured first, then copied in place: a path of any length takes one allocation.
  std::size_t size = 0;
  for (const SHITEMID* id = &pidl->mkid; id->cb; id = next(id)) size += id->cb - sizeof(USHORT) + 1;
  if (size == 0) return "/";
  // Prefilled with slashes, so the loop copies the names alone and steps over each separator.
  std::string path(size, '/');
  char* at = path.data();
  for (const SHITEMID* id = &pidl->mkid; id->cb; id = next(id)) {
    const std::size_t part = id->cb - sizeof(USHORT);
    std::memcpy(at + 1, id->abID, part);
    at += part + 1;
  }
  return path;
}

HRESULT SHGetNameFromIDList(PCIDLIST_ABSOLUTE pidl, SIGDN sigdnName, PWSTR* ppszName) {
  if (!ppszName) return E_POINTER;
  *ppszName = nullptr;
  if (!pidl || sigdnName != SIGDN_FILESYSPATH) return E_INVALIDARG;
  const std::u16string name = Utf8ToUtf16(ILPathOf(pidl));
  auto* out = static_cast<PWSTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(WCHAR)));
  if (!out) return E_OUTOFMEMORY;
  std::memcpy(out, name.data(), name.size() * sizeof(WCHAR));
  out[name.size()] = 0;
  *ppszName = out;
  return S_OK;
}
