/*
 * Keeps the children by "suite.name" and passes the chosen one to a new process through an
 * environment variable. That same text is the key in the registry and GoogleTest's filter, so both
 * sides must build it alike.
 */
#include "testchild.h"

#include <QCoreApplication>
#include <map>
#include <string>

namespace {
const char *const kChildVariable = "ORVALLE_TEST_CHILD";

std::map<std::string, testchild::Registrar> &registry()
{
    // Built at first use: add() runs during static initialisation, when a global map of this file
    // might not exist yet.
    static std::map<std::string, testchild::Registrar> children;
    return children;
}
} // namespace

bool testchild::add(const char *suite, const char *name, Registrar registrar)
{
    registry()[std::string(suite) + '.' + name] = registrar;
    return true;
}

bool testchild::selectFromEnvironment()
{
    const QByteArray wanted = qgetenv(kChildVariable);
    if (wanted.isEmpty())
        return false;
    const auto child = registry().find(wanted.toStdString());
    if (child != registry().end())
        child->second();
    // An unknown name runs nothing, and GoogleTest says so: 0 tests.
    GTEST_FLAG_SET(filter, wanted.toStdString());
    return true;
}

QProcessEnvironment testChildEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString &name : env.keys()) {
        if (name.startsWith(QStringLiteral("GTEST_")))
            env.remove(name);
    }
    return env;
}

void startTestChild(QProcess &process, const char *suite, const char *name, QProcessEnvironment env,
                    const QStringList &wrapper)
{
    env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("%1.%2").arg(QLatin1String(suite), QLatin1String(name)));
    process.setProcessEnvironment(env);
    // With a wrapper {"unshare", "-m"}, unshare is run with "-m" and this program's path; without
    // one, the path is taken back out of the list and run directly.
    QStringList args = wrapper.mid(1);
    args << QCoreApplication::applicationFilePath();
    const QString program = wrapper.isEmpty() ? args.takeLast() : wrapper.first();
    process.start(program, args);
}
