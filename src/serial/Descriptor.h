// Owns one file descriptor and closes it once.
#pragma once

#include <unistd.h>
#include <utility>

class TDescriptor {
public:
  TDescriptor() = default;
  explicit TDescriptor(int fd) : FFd(fd) {}
  ~TDescriptor() { Close(); }

  TDescriptor(TDescriptor&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
  TDescriptor& operator=(TDescriptor&& other) noexcept
  {
    if (this != &other) {
      Close();
      FFd = std::exchange(other.FFd, -1);
    }
    return *this;
  }

  int Get() const { return FFd; }
  bool Valid() const { return FFd >= 0; }

private:
  // close() is not retried on EINTR: Linux has released the descriptor by then.
  void Close()
  {
    if (FFd >= 0)
      ::close(FFd);
    FFd = -1;
  }

  int FFd = -1;
};
