// The error of the serial link, shared by the threaded port and the polled one.
#pragma once

#include <stdexcept>

// Every failure of the serial link; the message names the failed step and the port.
class EComPortError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};
