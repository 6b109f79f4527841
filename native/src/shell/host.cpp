#include "shell/host.hpp"

#include "config/app_config.hpp"
#include "config/migrations.hpp"
#include "config/permissions.hpp"
#include "config/service_hosts.hpp"
#include "core/bridge/dispatcher.hpp"
#include "core/commands/commands.hpp"
#include "core/tasks/serial_executor.hpp"
#include "core/db/sql_service.hpp"
#include "core/log/logger.hpp"
#include "core/paths/app_paths.hpp"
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
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <optional>
#include <pthread.h>
#include <string_view>

namespace calvora::shell {

namespace {

constexpr std::size_t configuration_thread_stack = 8 * 1024 * 1024;
constexpr int reused_block_limit = 16 * 1024 * 1024;

[[noreturn]] void fail_application_build(std::string const& reason)
{
    fatal_exit("error while running application: " + reason);
}

// Every save of a chat reads, builds and writes its whole messages text, which for a long chat is a
// block of a megabyte or so, several times a second while a reply streams. By default such blocks are
// mapped afresh and handed back to the system each time, so every page of them faults in again, which
// costs many times the copying itself. Blocks up to the limit are kept for reuse instead.
void keep_large_blocks_for_reuse()
{
    mallopt(M_MMAP_THRESHOLD, reused_block_limit);
    mallopt(M_TRIM_THRESHOLD, reused_block_limit);
}

bool has_argument(int argc, char** argv, std::string_view wanted)
{
    for (int index = 1; index < argc; ++index) {
        if (wanted == argv[index])
            return true;
    }
    return false;
}

// The deep links of this launch, replaced by those of each later launch, and where later ones are announced.
struct LaunchLinks {
    services::DeepLinkList current;
    BridgeHost* receiver { nullptr };
};

// What the host is built from; fixed before any service starts.
struct HostSettings {
    config::HostConfiguration configuration;
    paths::AppPaths directories;
    config::PermissionSet permissions;
    std::string invoke_key;
    Automation automation;
    // Dialogs are answered without a window only in test runs, which drive the program by automation.
    std::optional<std::string> dialog_answer;
    // Read once, so the page sees one set of product service hosts for the whole run.
    config::ResolvedServiceHosts service_hosts;
};

// The services behind the bridge; none of them needs the window.
struct HostServices {
    HostServices(HostSettings&, LaunchLinks&);

    WindowStateTracker window_state;
    db::SqlService sql;
    CredentialCommands credentials;
    bridge::Dispatcher dispatcher;
    bridge::EventHub events;
    tasks::SerialExecutor file_tasks;
};

// The window showing the page, and the bridge between its page and the services.
struct HostWindow {
    HostWindow(HostSettings&, HostServices&, LaunchLinks&);

    scheme::PageFiles page_files;
    MainWindow main;
    BridgeHost bridge;
};

// A later launch hands its arguments over and ends before anything is shown; the deep links among
// them reach the page as an event, then become the current list.
services::SingleInstanceGuard guard_single_instance(int argc, char** argv, LaunchLinks& links)
{
    auto guard = services::start_single_instance(config::identifier, services::current_launch_message(argc, argv),
        [&links](services::LaunchMessage message) {
            run_on_main_thread([&links, arguments = std::move(message.arguments)] {
                auto found = services::deep_links_in(arguments, config::deep_link_scheme);
                if (found.empty())
                    return;
                if (links.receiver)
                    links.receiver->emit(services::deep_link_event, bridge::Json(found));
                links.current.replace(std::move(found));
            });
        });
    if (auto found = services::deep_links_in({ argv, argv + argc }, config::deep_link_scheme); !found.empty())
        links.current.replace(std::move(found));
    return guard;
}

// The configuration is built on a thread with a known, large stack, and the main thread waits for it.
config::HostConfiguration build_configuration_on_dedicated_thread()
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

config::ResolvedServiceHosts read_service_hosts(std::filesystem::path const& config_directory)
{
    std::optional<std::string> file_text;
    if (std::ifstream file(config_directory / config::service_hosts_file, std::ios::binary); file)
        file_text.emplace(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return config::resolve_service_hosts(config::process_environment, file_text);
}

// The socket is per session; this keeps one library to one program across sessions too. The lock is
// held until the process ends.
services::ProfileLock lock_profile()
{
    auto app_paths = paths::resolve_app_paths(config::identifier);
    // Without the directories the start fails a little later anyway.
    if (app_paths.is_error())
        return services::ProfileLock::take({});
    auto lock = services::ProfileLock::take(app_paths.value().config);
    if (lock.state() == services::ProfileLock::State::TakenByAnotherCopy)
        std::fprintf(stderr, "Calvora is already running with the library in %s; close it first.\n",
            app_paths.value().config.c_str());
    return lock;
}

HostSettings read_settings(int argc, char** argv)
{
    auto app_paths = paths::resolve_app_paths(config::identifier);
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
    auto invoke_key = bridge::make_invoke_key();
    if (invoke_key.is_error())
        fail_application_build(invoke_key.error().message);
    auto automation = has_argument(argc, argv, "--automation") ? Automation::Allowed : Automation::Off;
    char const* dialog_answer = automation == Automation::Allowed ? std::getenv("CALVORA_TEST_DIALOG_ANSWER") : nullptr;
    auto service_hosts = read_service_hosts(directories.config);
    return HostSettings {
        .configuration = std::move(configuration),
        .directories = std::move(app_paths).value(),
        .permissions = std::move(permissions).value(),
        .invoke_key = std::move(invoke_key).value(),
        .automation = automation,
        .dialog_answer = dialog_answer ? std::optional<std::string>(dialog_answer) : std::nullopt,
        .service_hosts = std::move(service_hosts),
    };
}

void install_logger(paths::AppPaths const& directories)
{
    auto logger = log::Logger::create(directories.log, std::string(config::product_name) + ".log");
    if (logger.is_error())
        fail_application_build(logger.error().message);
    log::install(std::move(logger).value());
}

HostServices::HostServices(HostSettings& settings, LaunchLinks& links)
    : window_state(settings.directories.config)
    , sql([config_directory = settings.directories.config]() -> Result<std::filesystem::path> { return config_directory; })
    , dispatcher(settings.invoke_key, settings.permissions,
          [this, &hosts = settings.service_hosts.hosts](bridge::Call const& call, bridge::Responder const& respond) {
              return credentials.dispatch(call, respond)
                  || commands::dispatch_service_hosts_command(hosts, call, respond)
                  || commands::dispatch_command(call, respond);
          })
{
    sql.register_migrations(config::library_database, config::migration_list());
    install_logger(settings.directories);
    // Opened and migrated before the page asks for it: starting the web view takes far longer.
    sql.preload(config::library_database);
    for (auto const& warning : settings.service_hosts.warnings)
        log::write(log::Level::Warn, warning);
    bridge::register_sql_commands(dispatcher, sql);
    services::register_file_commands(dispatcher, settings.permissions.file_scope(),
        [this](std::function<void()> task) { file_tasks.post(std::move(task)); });
    bridge::register_log_commands(dispatcher);
    services::register_deep_link_commands(dispatcher, links.current);
    bridge::register_event_commands(dispatcher, events);
}

void open_display(char** argv)
{
    int gtk_argc = 1;
    if (!gtk_init_check(&gtk_argc, &argv))
        fail_application_build("cannot open a display (is DISPLAY or WAYLAND_DISPLAY set?)");
}

HostWindow::HostWindow(HostSettings& settings, HostServices& services, LaunchLinks& links)
    : page_files(embedded_page_files())
    , main(settings.configuration, settings.directories, settings.automation)
    , bridge(services.dispatcher, services.events, main.context(), main.view(), settings.invoke_key)
{
    register_page_scheme(main.context(), page_files);
    g_signal_connect(main.window(), "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    services.window_state.attach(main.window(), "main");
    register_dialog_commands(
        services.dispatcher, settings.permissions.file_scope(), main.window(), settings.dialog_answer);
    register_opener_commands(services.dispatcher, settings.permissions.opener_scope());
    install_link_click_script(main.view());
    bridge::register_window_commands(services.dispatcher, [this] { run_on_main_thread([this] { main.close(); }); });
    links.receiver = &bridge;
}

// The start-up hook. The log directory and the configuration directory come from the same base
// resolution, and the log exists by now, so the configuration directory is always known here.
void report_database_path(paths::AppPaths const& app_paths)
{
    log::write(log::Level::Info, "Database path: " + (app_paths.config / "data.db").string());
}

void run_event_loop(HostSettings const& settings, HostServices& services, HostWindow& window, LaunchLinks& links)
{
    window.main.show(config::page_start_url);
    report_database_path(settings.directories);
    gtk_main();
    links.receiver = nullptr;
    services.window_state.save();
}

}

int run(int argc, char** argv)
{
    // A closed pipe on standard output must not end the program; the write fails instead.
    std::signal(SIGPIPE, SIG_IGN);
    keep_large_blocks_for_reuse();

    LaunchLinks links;
    auto single_instance = guard_single_instance(argc, argv, links);
    if (single_instance.role() == services::SingleInstanceGuard::Role::HandedOver)
        return 0;
    auto profile = lock_profile();
    if (profile.state() == services::ProfileLock::State::TakenByAnotherCopy)
        return 1;

    auto settings = read_settings(argc, argv);
    HostServices services(settings, links);
    open_display(argv);
    HostWindow window(settings, services, links);
    run_event_loop(settings, services, window, links);
    return 0;
}

}
