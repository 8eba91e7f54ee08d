#include "core/items/items.h"

#include <gtest/gtest.h>

namespace tw::items {
namespace {

TEST(Items, LastComponent) {
  EXPECT_EQ(last_component("/a/b/"), "b");
}

}  // namespace
}  // namespace tw::items
