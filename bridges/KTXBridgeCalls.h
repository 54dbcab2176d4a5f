// The record of what the program asked of the streaming-software bridges.
// The bridges do not talk to their programs yet: each request is written
// here (and to the log) so that the callers' side can be followed and
// tested. Any thread may record; the record is kept in memory only.
#pragma once

#include <string>

// Appends "<Class>::<method>(<arguments>)" to the record.
void KTXBridgeCalls_Record(const std::string& call);
