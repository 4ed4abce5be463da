// GIO's headers first: they use `signals` as a name, which Qt's headers define away.
#include <gio/gdesktopappinfo.h>

#include "platform/linux/DesktopEntryLaunch.h"

#include <QFile>

namespace kd {

bool launchDesktopEntry(const QString &entryPath, const QStringList &files) {
    GDesktopAppInfo *info = g_desktop_app_info_new_from_filename(QFile::encodeName(entryPath).constData());
    if (!info) return false;
    GList *list = nullptr;
    for (auto it = files.rbegin(); it != files.rend(); ++it)
        list = g_list_prepend(list, g_file_new_for_path(QFile::encodeName(*it).constData()));
    GError *error = nullptr;
    const bool started = g_app_info_launch(G_APP_INFO(info), list, nullptr, &error);
    g_list_free_full(list, g_object_unref);
    if (error) g_error_free(error);
    g_object_unref(info);
    return started;
}

}  // namespace kd
