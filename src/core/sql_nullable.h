#pragma once
// Between std::optional, which the stored types use for a value that may be absent, and
// Poco::Nullable, which Poco::Data binds to SQL NULL.

#include <Poco/Nullable.h>

#include <optional>

namespace pacenet::app {

template <class T>
std::optional<T> optional_of(const Poco::Nullable<T>& value) {
  if (value.isNull()) return std::nullopt;
  return value.value();
}

template <class T>
Poco::Nullable<T> nullable_of(const std::optional<T>& value) {
  return value ? Poco::Nullable<T>(*value) : Poco::Nullable<T>();
}

}  // namespace pacenet::app
