#ifndef CPTR_H
#define CPTR_H

#include <memory>

// The one owner for destroy-style C handles (an X display, a scaler context, an OpenSSL
// object): a std::unique_ptr whose deleter is the library's own destroy call, so that the
// handle goes back on every path out of its scope and is never given back twice.
//   using DisplayPtr = CPtr<Display, XCloseDisplay>;
// destroy is called with the handle, never with null; what it returns is dropped. A destroy
// call that is a macro (OpenSSL's typed stacks) needs a small function in its place.
template <auto destroy> struct CDestroy {
    template <typename T> void operator()(T *handle) const { destroy(handle); }
};

template <typename T, auto destroy> using CPtr = std::unique_ptr<T, CDestroy<destroy>>;

#endif // CPTR_H
