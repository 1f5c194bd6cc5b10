// Nothing of its own: the target that precompiles GoogleTest's headers for the test programs.
#include <gtest/gtest.h>
