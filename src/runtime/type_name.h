#pragma once

#include <string>
#include <typeinfo>

namespace pacenet::runtime {

// The readable (demangled) name of a type, for error messages and logs.
std::string demangled_type_name(const std::type_info& type);

template <class T>
std::string type_name() {
  return demangled_type_name(typeid(T));
}

}  // namespace pacenet::runtime
