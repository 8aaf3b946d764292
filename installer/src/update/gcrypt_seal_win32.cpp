// What the Windows build's copy of libgcrypt gets when it asks for a file or
// an environment variable (cmake/gcrypt.cmake renames its calls to these):
// nothing. It would otherwise read \etc\gcrypt\fips_enabled on the current
// drive, a folder any user may create, and turn to a mode that refuses the
// update signatures' hash.
#include <cerrno>
#include <cstdio>

extern "C" {

int corvanti_gcrypt_access(const char*, int) {
  errno = ENOENT;
  return -1;
}

std::FILE* corvanti_gcrypt_fopen(const char*, const char*) {
  errno = ENOENT;
  return nullptr;
}

char* corvanti_gcrypt_getenv(const char*) { return nullptr; }

}  // extern "C"
