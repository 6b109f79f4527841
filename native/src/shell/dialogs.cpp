#include "shell/dialogs.hpp"

#include "core/services/dialog_options.hpp"
#include "shell/glib_ptr.hpp"
#include "shell/main_thread.hpp"

#include <filesystem>
#include <memory>

namespace calvora::shell {

namespace {

enum class DialogKind {
    Open,
    Save,
};

struct DialogRequest {
    DialogKind kind;
    services::DialogOptions options;
    bridge::Responder respond;
    config::FileScope& scope;
    GtkWindow* parent;
};

void show_dialog(std::unique_ptr<DialogRequest>, std::optional<std::filesystem::path> retry);

void answer_paths(DialogRequest& request, std::vector<std::string> const& paths)
{
    for (auto const& path : paths)
        request.scope.allow_path(path);
    if (request.options.multiple && request.kind == DialogKind::Open)
        request.respond(bridge::Reply::json(bridge::Json(paths)));
    else
        request.respond(bridge::Reply::json(paths.front()));
}

services::DialogFilter const* chosen_filter(DialogRequest const& request, GtkFileChooser* chooser)
{
    auto& filters = request.options.filters;
    if (filters.empty())
        return nullptr;
    GtkFileFilter* selected = gtk_file_chooser_get_filter(chooser);
    GSList* all = gtk_file_chooser_list_filters(chooser);
    int index = selected ? g_slist_index(all, selected) : 0;
    g_slist_free(all);
    return index >= 0 && static_cast<std::size_t>(index) < filters.size() ? &filters[static_cast<std::size_t>(index)]
                                                                          : &filters.front();
}

// The chooser asked about the typed name only; a name that got its extension here is asked about again.
void confirm_replacing(std::unique_ptr<DialogRequest> request, std::filesystem::path path)
{
    auto* dialog = gtk_message_dialog_new(request->parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "A file named “%s” already exists. Do you want to replace it?",
        path.filename().c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog),
        "The file already exists in “%s”. Replacing it will overwrite its contents.", path.parent_path().c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    struct Pending {
        std::unique_ptr<DialogRequest> request;
        std::filesystem::path path;
    };
    auto on_answer = +[](GtkDialog* dialog, gint response, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        gtk_widget_destroy(GTK_WIDGET(dialog));
        if (response == GTK_RESPONSE_ACCEPT)
            answer_paths(*pending->request, { pending->path.string() });
        else
            show_dialog(std::move(pending->request), pending->path);
    };
    auto* pending = new Pending { std::move(request), std::move(path) };
    g_signal_connect(dialog, "response", G_CALLBACK(on_answer), pending);
    gtk_widget_show(dialog);
}

void on_response(GtkNativeDialog* native, gint response, gpointer data)
{
    std::unique_ptr<DialogRequest> request(static_cast<DialogRequest*>(data));
    auto owned = GObjectPtr<GtkNativeDialog>::adopt(native);
    auto* chooser = GTK_FILE_CHOOSER(native);
    if (response != GTK_RESPONSE_ACCEPT)
        return request->respond(bridge::Reply::json(nullptr));
    if (request->kind == DialogKind::Open) {
        std::vector<std::string> paths;
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        for (GSList* item = names; item; item = item->next)
            paths.emplace_back(static_cast<char*>(item->data));
        g_slist_free_full(names, g_free);
        if (paths.empty())
            return request->respond(bridge::Reply::json(nullptr));
        return answer_paths(*request, paths);
    }
    GCharPtr typed(gtk_file_chooser_get_filename(chooser));
    if (!typed)
        return request->respond(bridge::Reply::json(nullptr));
    auto saved = services::with_default_extension(typed.get(), chosen_filter(*request, chooser));
    if (saved != typed.get() && std::filesystem::exists(saved))
        return confirm_replacing(std::move(request), saved);
    answer_paths(*request, { saved });
}

void show_dialog(std::unique_ptr<DialogRequest> request, std::optional<std::filesystem::path> retry)
{
    bool saving = request->kind == DialogKind::Save;
    auto action = saving                           ? GTK_FILE_CHOOSER_ACTION_SAVE
        : request->options.directory               ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                   : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        saving ? "Save File" : "Open File", request->parent, action, saving ? "_Save" : "_Open", "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (!saving)
        gtk_file_chooser_set_select_multiple(chooser, request->options.multiple);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, saving);
    for (auto const& filter : request->options.filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (auto const& extension : filter.extensions)
            gtk_file_filter_add_pattern(gtk_filter, services::extension_pattern(extension).c_str());
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
    std::optional<std::filesystem::path> start = retry;
    if (!start && request->options.default_path)
        start = std::filesystem::path(*request->options.default_path);
    if (start) {
        if (start->has_parent_path())
            gtk_file_chooser_set_current_folder(chooser, start->parent_path().c_str());
        if (saving && start->has_filename())
            gtk_file_chooser_set_current_name(chooser, start->filename().c_str());
        else if (start->is_absolute())
            gtk_file_chooser_set_filename(chooser, start->c_str());
    }
    g_signal_connect(native, "response", G_CALLBACK(on_response), request.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

void answer_for_test(std::unique_ptr<DialogRequest> request, std::string const& answer)
{
    if (answer == "cancel")
        return request->respond(bridge::Reply::json(nullptr));
    auto* filter = request->options.filters.empty() ? nullptr : &request->options.filters.front();
    auto path = request->kind == DialogKind::Save ? services::with_default_extension(answer, filter) : answer;
    answer_paths(*request, { path });
}

}

void register_dialog_commands(
    bridge::Dispatcher& dispatcher, config::FileScope& scope, GtkWindow* parent, std::optional<std::string> test_answer)
{
    auto command = [&scope, parent, test_answer](DialogKind kind) {
        return [&scope, parent, test_answer, kind](bridge::Call call, bridge::Responder respond) {
            auto options = services::dialog_options(call);
            if (options.is_error())
                return respond(bridge::Reply::error(options.error().message));
            auto request = std::make_unique<DialogRequest>(
                DialogRequest { kind, std::move(options).value(), std::move(respond), scope, parent });
            run_on_main_thread([request = std::shared_ptr<DialogRequest>(std::move(request)), test_answer]() mutable {
                auto owned = std::make_unique<DialogRequest>(std::move(*request));
                if (test_answer)
                    answer_for_test(std::move(owned), *test_answer);
                else
                    show_dialog(std::move(owned), std::nullopt);
            });
        };
    };
    dispatcher.add_command("dialog", "open", command(DialogKind::Open));
    dispatcher.add_command("dialog", "save", command(DialogKind::Save));
}

}
