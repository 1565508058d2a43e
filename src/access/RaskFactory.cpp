/*
 * Keeps one process-wide table from identifier to creator function, and makes each instance by
 * calling the creator found there.
 */
#include "access/RaskFactory.h"

#include <QHash>

namespace tarnwick {
namespace {

QHash<QString, RaskCreator>& registry() {
    static QHash<QString, RaskCreator> creators;
    return creators;
}

} // namespace

void registerRaskClass(const QString& progId, RaskCreator creator) {
    registry().insert(progId, std::move(creator));
}

void unregisterRaskClass(const QString& progId) { registry().remove(progId); }

std::unique_ptr<Rask> createRask(const QString& progId) {
    const auto it = registry().constFind(progId);
    // An empty std::function counts as unregistered, since calling it would throw
    // std::bad_function_call.
    if (it == registry().constEnd() || !*it)
        return nullptr;
    return (*it)();
}

} // namespace tarnwick
