#include "live/labnetwork.h"

#include <QFile>
#include <QFileInfo>
#include <dlfcn.h>
#include <mutex>

namespace {
constexpr const char kModuleName[] = "orvalle-lab.so";

const LabNetwork *load(QString *why)
{
    // Beside the program in a build folder; installed, in the library folder
    // relative to the program's (never a path from the environment: what it
    // loads runs as the program).
    const QString folder = QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath();
    const QStringList candidates{folder + QLatin1Char('/') + QLatin1String(kModuleName),
                                 folder + QStringLiteral("/" ORVALLE_LAB_MODULE_FROM_PROGRAM "/")
                                     + QLatin1String(kModuleName)};
    QString problem;
    for (const QString &path : candidates) {
        if (!QFileInfo::exists(path))
            continue;
        void *handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            problem = QString::fromLocal8Bit(::dlerror());
            continue;
        }
        const auto entry = reinterpret_cast<LabNetworkEntry>(::dlsym(handle, "orvalle_lab_network"));
        if (const LabNetwork *network = entry ? entry(kLabNetworkVersion) : nullptr)
            return network; // never unloaded: its threads and objects may outlive any owner's order
        problem = QStringLiteral("%1 n'est pas de cette version du programme").arg(path);
        ::dlclose(handle);
    }
    *why = QStringLiteral("MQTT et point de mesure Prometheus indisponibles : %1")
               .arg(problem.isEmpty() ? QStringLiteral("%1 introuvable, ni à côté du programme ni dans %2")
                                            .arg(QLatin1String(kModuleName),
                                                 QFileInfo(candidates.last()).absolutePath())
                                      : problem);
    return nullptr;
}
} // namespace

const LabNetwork *loadLabNetwork(QString *why)
{
    static std::once_flag once;
    static const LabNetwork *network = nullptr;
    static QString problem;
    std::call_once(once, [] { network = load(&problem); });
    if (!network && why)
        *why = problem;
    return network;
}
