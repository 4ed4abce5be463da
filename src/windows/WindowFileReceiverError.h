#pragma once
// Why the file receiver refused a step. Returned, never thrown; the code and the Chinese
// message reach the phone unchanged in a "fileStatus" frame.

#include <QString>

#include <utility>
#include <variant>

namespace kd {

struct WindowFileReceiverError {
    QString code;     // snake_case
    QString message;  // Traditional Chinese, for the phone's user

    bool operator==(const WindowFileReceiverError &) const = default;
};

// Either a value or the error that stopped it.
template <class T>
class WindowFileResult {
public:
    WindowFileResult(T value) : v_(std::move(value)) {}
    WindowFileResult(WindowFileReceiverError error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T &value() const { return std::get<0>(v_); }
    T &value() { return std::get<0>(v_); }
    const WindowFileReceiverError &error() const { return std::get<1>(v_); }

private:
    std::variant<T, WindowFileReceiverError> v_;
};

}  // namespace kd
