// Network functions of the host programs: the interface table as text records (diagnostic
// client) and the messenger pop-up to a user on another machine (server).
#pragma once

#include "platform/NetIf.h"

#include <cstdint>
#include <string>
#include <vector>

namespace zel {

// Fills list with one record per interface, sorted by index: 22 fields joined by ";"
// (index as 0x + hex, name, description, type, MTU, speed, physical address, admin and
// operational status, last change, the eleven counters, output queue length). A ";" inside
// the name or the description is written as ",", so it cannot split a field.
// Returns 0, or the error code when the table cannot be read (list then empty);
// returns 0 and does nothing when list is absent.
int32_t GetIfTableRecords(std::vector<std::string>* list);

// The record of one interface row.
std::string InterfaceRecord(const TIfRow& row);

// The first length bytes (at most 8) as pairs of upper-case hex digits joined by "-"
// ("00-0C-29-3A-5B-7C"); empty for a length of 0 or less.
std::string MacToText(int32_t length, const uint8_t address[8]);

// Sends text as a messenger pop-up to target (a machine or user name), from the given
// sender (none when empty). Returns 0 on success, the messenger's failure result, or
// 2136 when no messenger is available.
int32_t NetSendMessage(const std::string& target, const std::string& from, const std::string& text);

// The messenger program NetSendMessage starts ("smbclient"; tests put their own).
void SetNetMessengerProgram(const std::string& program);

}  // namespace zel
