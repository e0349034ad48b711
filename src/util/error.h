#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tallisk {

// The failure of an operation, carrying the exact text shown to operators.
struct Error {
  std::string message;
};

template <class T>
using Result = std::expected<T, Error>;

// An operation that has nothing to return but may fail.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> Fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace tallisk
