// The reference broadcast-string decoder (Debian's libaribb24), loaded at run
// time and used as a black box: bytes in, UTF-8 out. Tests skip without it.
#pragma once

#include <dlfcn.h>

#include <cstddef>
#include <string>

// Resolves the C functions by name and keeps one decoder for its lifetime. Call decode only when
// available() is true, since the function pointers may otherwise be null.
class ReferenceStringDecoder {
 public:
  ReferenceStringDecoder() {
    lib_ = dlopen("libaribb24.so.0", RTLD_NOW);
    if (!lib_) return;
    auto inst_new = reinterpret_cast<void* (*)(void*)>(dlsym(lib_, "arib_instance_new"));
    auto get_dec = reinterpret_cast<void* (*)(void*)>(dlsym(lib_, "arib_get_decoder"));
    destroy_ = reinterpret_cast<void (*)(void*)>(dlsym(lib_, "arib_instance_destroy"));
    init_ = reinterpret_cast<void (*)(void*)>(dlsym(lib_, "arib_initialize_decoder"));
    fini_ = reinterpret_cast<void (*)(void*)>(dlsym(lib_, "arib_finalize_decoder"));
    decode_ = reinterpret_cast<std::size_t (*)(void*, const unsigned char*, std::size_t, char*,
                                               std::size_t)>(dlsym(lib_, "arib_decode_buffer"));
    // Returning before an instance is made means that a non-null instance_ implies a resolved
    // destroy_, which the destructor relies on.
    if (!inst_new || !get_dec || !destroy_ || !init_ || !fini_ || !decode_) return;
    instance_ = inst_new(nullptr);
    decoder_ = instance_ ? get_dec(instance_) : nullptr;
  }
  ~ReferenceStringDecoder() {
    // The instance goes first, because destroy_ is code inside the library that dlclose may
    // unload.
    if (instance_) destroy_(instance_);
    if (lib_) dlclose(lib_);
  }
  // A copy would destroy the same instance twice.
  ReferenceStringDecoder(const ReferenceStringDecoder&) = delete;
  ReferenceStringDecoder& operator=(const ReferenceStringDecoder&) = delete;

  bool available() const { return decoder_ != nullptr; }

  std::string decode(const unsigned char* data, std::size_t n) {
    std::string out(4096, '\0');
    // Initializing and finalizing around each call keeps decoder state from one string out of the
    // next. The output has room for 4096 bytes and is then cut to the count returned.
    init_(decoder_);
    out.resize(decode_(decoder_, data, n, out.data(), out.size()));
    fini_(decoder_);
    return out;
  }

 private:
  void* lib_ = nullptr;
  void* instance_ = nullptr;
  void* decoder_ = nullptr;
  void (*destroy_)(void*) = nullptr;
  void (*init_)(void*) = nullptr;
  void (*fini_)(void*) = nullptr;
  std::size_t (*decode_)(void*, const unsigned char*, std::size_t, char*, std::size_t) = nullptr;
};
