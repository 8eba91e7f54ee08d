#include "core/sftp/host_keys.h"

#include <gtest/gtest.h>

namespace tw::sftp {
namespace {}  // namespace
}  // namespace tw::sftp
