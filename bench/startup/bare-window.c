/* The baseline of the start-up, memory and scrolling benchmarks: a bare WebKitGTK window showing a
 * small page, or the file or URL given as its argument. Prints the page's first contentful paint as
 * milliseconds since the epoch and since the page's navigation began, and each title the page sets (a page that measures itself reports
 * through it), then stays open until it is ended, so that its processes can be measured at idle. The
 * window has the program's first-start size and the program's view settings; with the option
 * --default-acceleration it keeps WebKit's own hardware-acceleration policy instead, which composites
 * (through software GL on a machine without a GPU). */
#include <gtk/gtk.h>
#include <stdio.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char page[] =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Bare</title></head>"
    "<body><h1>A small page</h1><p>Some text to paint.</p></body></html>";

/* Resolves when the first contentful paint has happened, with its times since the epoch and since the
 * navigation began. */
static const char first_paint[] =
    "return new Promise((resolve) => {"
    "  const report = (entry) => resolve(`${performance.timeOrigin + entry.startTime} ${entry.startTime}`);"
    "  const seen = performance.getEntriesByName('first-contentful-paint')[0];"
    "  if (seen) return report(seen);"
    "  new PerformanceObserver((list) => report(list.getEntries()[0])).observe({ type: 'paint', buffered: true });"
    "});";

static void on_first_paint(GObject* view, GAsyncResult* result, gpointer unused)
{
    (void)unused;
    GError* error = NULL;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    if (!value) {
        fprintf(stderr, "first paint: %s\n", error->message);
        g_error_free(error);
        return;
    }
    gchar* times = jsc_value_to_string(value);
    printf("first-contentful-paint %s\n", times);
    fflush(stdout);
    g_free(times);
    g_object_unref(value);
}

static void on_title_changed(WebKitWebView* view, GParamSpec* spec, gpointer unused)
{
    (void)spec;
    (void)unused;
    const gchar* title = webkit_web_view_get_title(view);
    if (!title || !*title)
        return;
    printf("title %s\n", title);
    fflush(stdout);
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer unused)
{
    (void)unused;
    if (event != WEBKIT_LOAD_FINISHED)
        return;
    webkit_web_view_call_async_javascript_function(
        view, first_paint, -1, NULL, NULL, NULL, NULL, on_first_paint, NULL);
}

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    gboolean default_acceleration = argc > 1 && strcmp(argv[1], "--default-acceleration") == 0;
    if (default_acceleration) {
        --argc;
        ++argv;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    GtkWidget* view = webkit_web_view_new();
    WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    if (!default_acceleration)
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_smooth_scrolling(settings, FALSE);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), NULL);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title_changed), NULL);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    gtk_container_add(GTK_CONTAINER(window), view);
    if (argc > 1) {
        gchar* uri = g_uri_is_valid(argv[1], G_URI_FLAGS_NONE, NULL) ? g_strdup(argv[1]) : g_filename_to_uri(argv[1], NULL, NULL);
        if (!uri) {
            fprintf(stderr, "not a file path or URL: %s\n", argv[1]);
            return 1;
        }
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
        g_free(uri);
    } else {
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    }
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
