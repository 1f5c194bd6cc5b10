// What both kinds of port do alike with the device: take it for themselves and give it back,
// and the calls on it that a signal may interrupt.
#pragma once

#include "serial/Descriptor.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

// Opens path without waiting and takes it for us alone, sets it to baudRate 8N1 (ConfigureLine)
// and empties both queues. name ("COM1") is what the messages call the port. Throws
// EComPortError naming the step that failed, with nothing left open and the device not marked
// as ours.
TDescriptor OpenPort(const std::string& path, const std::string& name, unsigned baudRate);

// Drops what the driver has not sent, so that closing never waits on a stalled line, and lifts
// the exclusive mark, which outlives our descriptor while another one (a pseudo-terminal's
// master) keeps the terminal alive.
void ReleasePort(int fd);

// tcflush, retried when interrupted.
bool FlushQueues(int fd, int queues);

// Writes what the driver takes now; returns the count taken, or -1 on a failure other than a
// full queue.
ssize_t WriteSome(int fd, const std::uint8_t* data, std::size_t count);
