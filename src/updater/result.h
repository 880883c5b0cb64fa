// A value or an error text. Expected failures (network, server answers,
// signatures, installation) travel as values; nothing in the updater throws
// across its interface.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace updater {

// What kind of failure an error is, for a caller that has to explain it to
// a person; the message does not depend on it.
enum class ErrorKind {
  other,
  network,            // no connection, or a transfer that broke off or stalled
  secure_connection,  // the TLS handshake or the certificate check failed
  server_answer,      // an unsuccessful status, or a body that is no valid manifest
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::other;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : m_content(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : m_content(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return m_content.index() == 0; }
  explicit operator bool() const { return ok(); }

  const T& value() const& { return std::get<0>(m_content); }
  T& value() & { return std::get<0>(m_content); }
  T&& value() && { return std::get<0>(std::move(m_content)); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  const std::string& error() const { return std::get<1>(m_content).message; }
  ErrorKind error_kind() const { return std::get<1>(m_content).kind; }
  Error take_error() && { return std::get<1>(std::move(m_content)); }

 private:
  std::variant<T, Error> m_content;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : m_error(std::move(error)) {}

  bool ok() const { return !m_error.has_value(); }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return m_error->message; }
  ErrorKind error_kind() const { return m_error->kind; }
  Error take_error() && { return std::move(*m_error); }

 private:
  std::optional<Error> m_error;
};

}  // namespace updater
