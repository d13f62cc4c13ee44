// The window events of the two programs: log lines of the library wait in the sink's log
// queue (WM_VANTLOG), and a command (WM_VANTCMD). They are posted Qt events of our own
// types.
#pragma once

#include <QEvent>

#include <cstdint>

namespace zel {

inline const QEvent::Type WM_VANTLOG = static_cast<QEvent::Type>(QEvent::User + 0x401);
inline const QEvent::Type WM_VANTCMD = static_cast<QEvent::Type>(QEvent::User + 0x402);

// The values a WM_VANTCMD carries.
constexpr int32_t vcClientListChanged = 1;
constexpr int32_t vcInfoChanged = 2;

class TVantCmdEvent : public QEvent {
public:
    explicit TVantCmdEvent(int32_t cmd) : QEvent(WM_VANTCMD), Cmd(cmd) {}
    const int32_t Cmd;
};

}  // namespace zel
