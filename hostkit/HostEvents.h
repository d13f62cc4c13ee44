// The window events of the two programs: a log line of the library (WM_VANTLOG) and a
// command (WM_VANTCMD). They are posted Qt events of our own types; a log event owns its
// copy of the text.
#pragma once

#include <QEvent>

#include <cstdint>
#include <string>

namespace zel {

inline const QEvent::Type WM_VANTLOG = static_cast<QEvent::Type>(QEvent::User + 0x401);
inline const QEvent::Type WM_VANTCMD = static_cast<QEvent::Type>(QEvent::User + 0x402);

// The values a WM_VANTCMD carries.
constexpr int32_t vcClientListChanged = 1;
constexpr int32_t vcInfoChanged = 2;

class TVantLogEvent : public QEvent {
public:
    TVantLogEvent(int32_t kind, std::string text) : QEvent(WM_VANTLOG), Kind(kind), Text(std::move(text)) {}
    const int32_t Kind;
    const std::string Text;
};

class TVantCmdEvent : public QEvent {
public:
    explicit TVantCmdEvent(int32_t cmd) : QEvent(WM_VANTCMD), Cmd(cmd) {}
    const int32_t Cmd;
};

}  // namespace zel
