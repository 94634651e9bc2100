// Loaded into a program under test (LD_PRELOAD): removing the files and
// folders named as Q2_UNREMOVABLE says (a name, or the beginning of names
// followed by "*") fails with EBUSY, as removing a file that a virus scanner
// or indexer holds open does on Windows.
#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

bool held(const char* path) {
  const char* name = std::getenv("Q2_UNREMOVABLE");
  if (!name || !*name || !path) return false;
  const char* slash = std::strrchr(path, '/');
  const std::string_view base = slash ? slash + 1 : path, wanted = name;
  if (wanted.ends_with('*')) return base.starts_with(wanted.substr(0, wanted.size() - 1));
  return base == wanted;
}

// The call that this library stands in front of.
template <typename Call>
Call next(const char* name) {
  return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

int refuse() {
  errno = EBUSY;
  return -1;
}

}  // namespace

extern "C" int unlink(const char* path) {
  return held(path) ? refuse() : next<int (*)(const char*)>("unlink")(path);
}

extern "C" int unlinkat(int folder, const char* path, int flags) {
  return held(path) ? refuse()
                    : next<int (*)(int, const char*, int)>("unlinkat")(folder, path, flags);
}

extern "C" int rmdir(const char* path) {
  return held(path) ? refuse() : next<int (*)(const char*)>("rmdir")(path);
}

extern "C" int remove(const char* path) {
  return held(path) ? refuse() : next<int (*)(const char*)>("remove")(path);
}
