#pragma once

namespace util {

// Holds one reference to a COM object and releases it when it goes out of scope.
template <typename T>
struct ComRef {
  T* p = nullptr;

  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (p) p->Release();
  }
  T** operator&() { return &p; }
  T* operator->() const { return p; }
};

}  // namespace util
