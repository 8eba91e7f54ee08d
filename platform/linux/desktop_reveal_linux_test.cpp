// reveal_item against the session bus of the test run (scripts/test starts a private one): a
// small FileManager1 service owned by the test stands in for the desktop's file manager.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/testing/temp_dir.h"
#include "platform/desktop/reveal.h"

namespace tw::platform {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Describes just the one method the tests need; GDBus checks incoming calls against it before
// on_call runs.
constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/>"
    "</method></interface></node>";

bool have_session_bus() {
  const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return a && *a;
}

// Serves ShowItems on a private connection and records what it receives. Calls are handled only
// while wait_for_call iterates the context, on the test's own thread, so the recorded fields need
// no lock.
struct FakeFileManager {
  GMainContext* context = g_main_context_new();
  GDBusConnection* bus = nullptr;
  guint object = 0;
  std::vector<std::string> shown;
  std::string startup_id = "unset";

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer self) {
    auto* fake = static_cast<FakeFileManager*>(self);
    GVariantIter* iter = nullptr;
    const gchar* uri = nullptr;
    const gchar* id = nullptr;
    // The iterator is owned and freed below, while the strings are borrowed from params and must
    // be copied before the invocation is completed.
    g_variant_get(params, "(as&s)", &iter, &id);
    while (g_variant_iter_next(iter, "&s", &uri)) fake->shown.emplace_back(uri);
    g_variant_iter_free(iter);
    fake->startup_id = id;
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Connects on its own context and takes the well-known name.
  bool start() {
    // Must precede the registration, because GDBus delivers calls to the context that is the
    // thread's default at that time. The destructor pops it, so both must run on the same thread.
    g_main_context_push_thread_default(context);
    bus = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!bus) return false;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    object = g_dbus_connection_register_object(
        bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    if (!reply) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;  // primary owner
  }

  bool wait_for_call() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The iteration does not block, so the deadline is checked even when no call arrives.
    while (shown.empty() && std::chrono::steady_clock::now() < end)
      g_main_context_iteration(context, FALSE),
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !shown.empty();
  }

  ~FakeFileManager() {
    if (bus) {
      // The id stays 0 when start() failed before the object was registered. Unregistering needs
      // the connection, so it comes before the close, which also gives up the bus name.
      if (object) g_dbus_connection_unregister_object(bus, object);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
};

TEST(Reveal, AsksTheFileManagerOnTheSessionBus) {
  if (!have_session_bus()) GTEST_SKIP() << "no session bus";
  FakeFileManager fake;
  ASSERT_TRUE(fake.start());
  // One thread both asks and serves. This works because reveal_item does not wait for the file
  // manager's answer: the call stays queued until wait_for_call handles it. The path need not
  // exist, as it is only turned into a URI.
  auto route = reveal_item("/tmp/a folder/x #1.txt");
  ASSERT_TRUE(route) << route.error().message;
  EXPECT_EQ(*route, RevealRoute::FileManager);
  ASSERT_TRUE(fake.wait_for_call());
  // The space becomes %20 and the '#' becomes %23; a bare '#' would start a fragment and cut the
  // name short.
  EXPECT_EQ(fake.shown, std::vector<std::string>{"file:///tmp/a%20folder/x%20%231.txt"});
  EXPECT_EQ(fake.startup_id, "");
}

// Without a file manager on the bus the parent folder goes to xdg-open; a stand-in on PATH
// records its arguments.
TEST(Reveal, OpensTheParentFolderWithoutAFileManager) {
  // A bus nobody listens on: other tests share the session bus of the run and may own the file
  // manager's name at any moment.
  TempDir bus_dir;
  ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + std::string(bus_dir / "none")).c_str());

  TempDir dir;
  std::filesystem::create_directories(dir / "bin");
  // The script derives the scratch folder from its own path and writes "opened" there. Each
  // argument is followed by '|', so a folder split at a space would show as two entries.
  testing::write_text(dir / "bin/xdg-open",
                      "#!/bin/sh\nprintf '%s|' \"$@\" > \"${0%/bin/xdg-open}/opened\"\n");
  std::filesystem::permissions(dir / "bin/xdg-open", std::filesystem::perms::owner_all);
  ScopedEnv path("PATH", (dir / "bin").c_str());

  for (const auto& [item, folder] :
       {std::pair<std::string, std::string>{dir / "sub/x y.txt", dir / "sub"}, {"/top.txt", "/"}}) {
    // Removes the previous round's record, so that it cannot be taken for this round's.
    std::filesystem::remove(dir / "opened");
    auto route = reveal_item(item);
    ASSERT_TRUE(route) << route.error().message;
    EXPECT_EQ(*route, RevealRoute::FolderOpener);
    // reveal_item returns once xdg-open has started, so the record may appear later and has to be
    // polled for.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (testing::read_text(dir / "opened").empty() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(testing::read_text(dir / "opened"), folder + "|");
  }

  // The folder does not exist, so xdg-open cannot be found and the start fails with error 2,
  // ENOENT.
  ScopedEnv no_path("PATH", (dir / "none").c_str());
  auto failed = reveal_item(dir / "x");
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find("os error 2"), std::string::npos) << failed.error().message;
}

}  // namespace
}  // namespace tw::platform
