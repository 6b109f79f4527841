#include "shell/host.hpp"

#include "config/app_config.hpp"
#include "config/migrations.hpp"
#include "config/permissions.hpp"
#include "core/bridge/dispatcher.hpp"
#include "core/commands/commands.hpp"
#include "core/db/sql_service.hpp"
#include "core/log/logger.hpp"
#include "core/paths/app_paths.hpp"
#include "core/db/serial_executor.hpp"
#include "core/services/deep_links.hpp"
#include "core/services/file_commands.hpp"
#include "core/services/profile_lock.hpp"
#include "core/services/single_instance.hpp"
#include "shell/bridge_host.hpp"
#include "shell/credential_commands.hpp"
#include "shell/dialogs.hpp"
#include "shell/embedded_page_files.hpp"
#include "shell/fatal.hpp"
#include "shell/main_thread.hpp"
#include "shell/main_window.hpp"
#include "shell/opener.hpp"
#include "shell/page_scheme.hpp"
#include "shell/window_state.hpp"

#include <gtk/gtk.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <pthread.h>
#include <string_view>

namespace calvora::shell {

static constexpr std::size_t configuration_thread_stack = 8 * 1024 * 1024;

// The configuration is built on a thread with a known, large stack, and the main thread waits for it.
static config::HostConfiguration build_configuration_on_dedicated_thread()
{
    struct Job {
        std::optional<config::HostConfiguration> result;
    } job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, configuration_thread_stack);
    pthread_t thread;
    int status = pthread_create(
        &thread, &attributes,
        [](void* data) -> void* {
            pthread_setname_np(pthread_self(), "gen-context");
            try {
                static_cast<Job*>(data)->result = config::build_generated_context();
            } catch (std::exception const& error) {
                std::fprintf(stderr, "creating the generated context failed: %s\n", error.what());
                fatal_exit("creating the generated context panicked");
            }
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (status != 0)
        fatal_exit(std::string("unable to create thread with 8MiB stack: ") + std::strerror(status));
    pthread_join(thread, nullptr);
    return std::move(*job.result);
}

[[noreturn]] static void fail_application_build(std::string const& reason)
{
    fatal_exit("error while running application: " + reason);
}

// The start-up hook. The log directory and the configuration directory come from the same base
// resolution, and the log exists by now, so the configuration directory is always known here.
static void report_database_path(paths::AppPaths const& app_paths)
{
    log::write(log::Level::Info, "Database path: " + (app_paths.config / "data.db").string());
}

static bool has_argument(int argc, char** argv, std::string_view wanted)
{
    for (int index = 1; index < argc; ++index) {
        if (wanted == argv[index])
            return true;
    }
    return false;
}

int run(int argc, char** argv)
{
    // A closed pipe on standard output must not end the program; the write fails instead.
    std::signal(SIGPIPE, SIG_IGN);

    // A later launch hands its arguments over and ends before anything is shown; the deep links among
    // them reach the page as an event, then become the current list.
    services::DeepLinkList deep_links;
    BridgeHost* link_receiver = nullptr;
    auto single_instance = services::start_single_instance(config::identifier,
        services::current_launch_message(argc, argv), [&deep_links, &link_receiver](services::LaunchMessage message) {
            run_on_main_thread([&deep_links, &link_receiver, arguments = std::move(message.arguments)] {
                auto links = services::deep_links_in(arguments, config::deep_link_scheme);
                if (links.empty())
                    return;
                if (link_receiver)
                    link_receiver->emit(services::deep_link_event, bridge::Json(links));
                deep_links.replace(std::move(links));
            });
        });
    if (single_instance.role() == services::SingleInstanceGuard::Role::HandedOver)
        return 0;

    auto app_paths = paths::resolve_app_paths(config::identifier);
    // The socket above is per session; this keeps a library to one program across sessions too.
    std::optional<services::ProfileLock> profile_lock;
    if (!app_paths.is_error()) {
        profile_lock.emplace(services::ProfileLock::take(app_paths.value().config));
        if (profile_lock->state() == services::ProfileLock::State::TakenByAnotherCopy) {
            std::fprintf(stderr, "Calvora is already running with the library in %s; close it first.\n",
                app_paths.value().config.c_str());
            return 1;
        }
    }
    std::optional<WindowStateTracker> window_state;
    if (!app_paths.is_error())
        window_state.emplace(app_paths.value().config);
    db::SqlService sql([&app_paths]() -> Result<std::filesystem::path> {
        if (app_paths.is_error())
            return app_paths.error();
        return app_paths.value().config;
    });
    sql.register_migrations("sqlite:data.db", config::migration_list());

    auto configuration = build_configuration_on_dedicated_thread();

    if (app_paths.is_error())
        fail_application_build(app_paths.error().message);
    auto const& directories = app_paths.value();
    auto permissions = config::PermissionSet::create(config::AppDirectories {
        .config = directories.config,
        .data = directories.data,
        .local_data = directories.data,
        .cache = directories.cache,
        .log = directories.log,
    });
    if (permissions.is_error())
        fail_application_build(permissions.error().message);
    auto logger = log::Logger::create(directories.log, std::string(config::product_name) + ".log");
    if (logger.is_error())
        fail_application_build(logger.error().message);
    log::install(std::move(logger).value());
    auto invoke_key = bridge::make_invoke_key();
    if (invoke_key.is_error())
        fail_application_build(invoke_key.error().message);

    int gtk_argc = 1;
    if (!gtk_init_check(&gtk_argc, &argv))
        fail_application_build("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");

    scheme::PageFiles page_files(embedded_page_files());
    auto automation = has_argument(argc, argv, "--automation") ? Automation::Allowed : Automation::Off;
    MainWindow window(configuration, directories, automation);
    register_page_scheme(window.context(), page_files);
    g_signal_connect(window.window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    if (window_state)
        window_state->attach(window.window(), "main");

    CredentialStore credentials;
    bridge::Dispatcher dispatcher(invoke_key.value(), permissions.value(),
        [&credentials](bridge::Call const& call, bridge::Responder const& respond) {
            return dispatch_credential_command(credentials, call, respond)
                || commands::dispatch_command(call, respond);
        });
    bridge::EventHub events;
    db::SerialExecutor file_tasks;
    bridge::register_sql_commands(dispatcher, sql);
    // Dialogs are answered without a window only in test runs, which drive the program by automation.
    char const* dialog_answer = automation == Automation::Allowed ? std::getenv("CALVORA_TEST_DIALOG_ANSWER") : nullptr;
    register_dialog_commands(dispatcher, permissions.value().file_scope(), window.window(),
        dialog_answer ? std::optional<std::string>(dialog_answer) : std::nullopt);
    services::register_file_commands(dispatcher, permissions.value().file_scope(),
        [&file_tasks](std::function<void()> task) { file_tasks.post(std::move(task)); });
    bridge::register_log_commands(dispatcher);
    if (auto links = services::deep_links_in({ argv, argv + argc }, config::deep_link_scheme); !links.empty())
        deep_links.replace(std::move(links));
    services::register_deep_link_commands(dispatcher, deep_links);
    register_opener_commands(dispatcher, permissions.value().opener_scope());
    install_link_click_script(window.view());
    bridge::register_event_commands(dispatcher, events);
    bridge::register_window_commands(dispatcher, [&window] { run_on_main_thread([&window] { window.close(); }); });
    BridgeHost bridge_host(dispatcher, events, window.context(), window.view(), invoke_key.value());
    link_receiver = &bridge_host;

    window.show(config::page_start_url);
    report_database_path(directories);

    gtk_main();
    link_receiver = nullptr;
    if (window_state)
        window_state->save();
    return 0;
}

}
