#include "Panes/Settings/SettingsChange.hpp"

#include "Engine/Engine.hpp"
#include "Kit/Toast.hpp"
#include "Panes/Settings/RulesModel.hpp"

namespace sweeply {

bool applySettings(Engine& engine, Config c, const std::shared_ptr<Toaster>& toaster) {
    const bool saved = engine.update(std::move(c));
    if (!saved && toaster) toaster->setCurrent(Toast::make(Rules::notSaved, true));
    return saved;
}

} // namespace sweeply
