#include "Base/Uuid.hpp"

#include <QUuid>

namespace sweeply {
std::string newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}
} // namespace sweeply
