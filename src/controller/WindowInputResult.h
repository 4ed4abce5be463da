#pragma once
// The outcome of one input operation: whether it went through, how it was carried out (or
// why not), and an error code when it failed. Becomes the phone's "ack" and voice progress.

#include <QString>

#include <optional>

namespace kd {

struct WindowInputResult {
    bool ok = false;
    QString method;  // "cgevent_click", "ax_show_menu"; "none" when a gate refused it
    std::optional<QString> error;

    bool operator==(const WindowInputResult &) const = default;

    static WindowInputResult failure(const char *method, const char *error) {
        return {false, QLatin1String(method), QString(QLatin1String(error))};
    }

    // The refusals every input path can end in.
    static WindowInputResult cancelled() { return failure("cancelled", "cancelled"); }
    static WindowInputResult blockedOverlap() { return failure("blocked_overlap", "blocked_window_overlap"); }
    // The focus, or the element under the point, is a password field or one the hub never types into.
    static WindowInputResult forbiddenField() { return failure("forbidden_secure_field", "blocked_window_overlap"); }
};

}  // namespace kd
