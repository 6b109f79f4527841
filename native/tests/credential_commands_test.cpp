/*
 * Runs the credential commands against a fake keyring service on a private bus and checks that
 * every accepted call still gets its answer when the command table is destroyed. The fake owns the
 * service's bus name, and a message filter counts each incoming method call and drops it, so the
 * client stays waiting. The closing test blocks on that count before it queues a second call and
 * leaves the scope, which makes the order certain without sleeps.
 */
#include "shell/credential_commands.hpp"

#include "core/bridge/test_support.hpp"
#include "shell/glib_ptr.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace calvora::shell {
namespace {

using namespace bridge::testing;
using bridge::Json;

// A session bus of the test's own with a Secret Service that takes every call and never answers, as
// one does while the keyring waits for the user to unlock it.
class SilentSecretService {
public:
    SilentSecretService()
        : m_bus(g_test_dbus_new(G_TEST_DBUS_NONE))
    {
        g_test_dbus_up(m_bus);
        // Starting the bus has already put its address into this process's environment, so the
        // client library finds the private bus, and this selects its D-Bus back end.
        setenv("SECRET_BACKEND", "service", 1);
        GError* error = nullptr;
        m_connection = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
            g_test_dbus_get_bus_address(m_bus),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error));
        GErrorPtr owned_error(error);
        EXPECT_TRUE(m_connection) << (error ? error->message : "");
        if (!m_connection)
            return;
        // The filter goes in before the name is requested, so no call sent to that name can arrive
        // unfiltered.
        g_dbus_connection_add_filter(m_connection.get(), swallow_calls, this, nullptr);
        auto reply = g_dbus_connection_call_sync(m_connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        EXPECT_NE(reply, nullptr);
        if (reply)
            g_variant_unref(reply);
    }

    ~SilentSecretService()
    {
        m_connection.reset();
        // Stopping without waiting: the client library keeps its own connection to the bus until the end.
        g_test_dbus_stop(m_bus);
        g_object_unref(m_bus);
    }

    void wait_for_a_call()
    {
        std::unique_lock lock(m_mutex);
        // The count never goes back down, so a call that came before this wait is not missed.
        // There is no timeout: without a call the test hangs here.
        m_called.wait(lock, [this] { return m_calls > 0; });
    }

private:
    // GDBus runs filters on its worker thread, hence the mutex around the count. Returning the
    // message passes it on, which lets the reply to RequestName through; returning null drops it,
    // and the filter must then release the reference it was given.
    static GDBusMessage* swallow_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data)
    {
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL)
            return message;
        auto* self = static_cast<SilentSecretService*>(data);
        {
            std::lock_guard lock(self->m_mutex);
            ++self->m_calls;
        }
        self->m_called.notify_all();
        g_object_unref(message);
        return nullptr;
    }

    GTestDBus* m_bus;
    GObjectPtr<GDBusConnection> m_connection;
    std::mutex m_mutex;
    std::condition_variable m_called;
    int m_calls { 0 };
};

TEST(CredentialCommands, ClosingEndsACallThatWaitsOnTheKeyring)
{
    SilentSecretService service;
    // Both collectors are declared outside the inner scope because answers still arrive while the
    // commands are being destroyed.
    Answers waiting;
    Answers queued;
    {
        CredentialCommands commands;
        auto read = page_call("read_credential", Json { { "kind", "preset" }, { "name", "Preset0001" } });
        ASSERT_TRUE(commands.dispatch(read, waiting.responder()));
        service.wait_for_a_call();
        auto write = page_call("write_credential", Json { { "kind", "account" }, { "name", "bearer_token" }, { "value", "v" } });
        ASSERT_TRUE(commands.dispatch(write, queued.responder()));
        EXPECT_EQ(waiting.count(), 0u);
    }
    // Both calls have ended, each with one answer, before the owner was gone.
    ASSERT_EQ(waiting.count(), 1u);
    ASSERT_EQ(queued.count(), 1u);
    EXPECT_EQ(waiting.first().status, bridge::ReplyStatus::Error);
    EXPECT_EQ(queued.first().status, bridge::ReplyStatus::Error);
}

TEST(CredentialCommands, OtherCommandsAreLeftToTheNextTable)
{
    CredentialCommands commands;
    Answers answers;
    EXPECT_FALSE(commands.dispatch(page_call("get_display"), answers.responder()));
    EXPECT_EQ(answers.count(), 0u);
}

}
}
