#pragma once
// The pictures scripts/screens renders: each entry builds one widget with fixture data. A file
// adds its entries with static `AddScreen` objects; the program renders each in light and dark.
#include <QSize>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

namespace sweeply::screens {

struct Screen {
    std::string name; // the file name, without scheme and extension
    std::function<QWidget*()> make;
    QSize size; // empty: the widget's own size hint
};

std::vector<Screen>& all();

struct AddScreen {
    AddScreen(std::string name, std::function<QWidget*()> make, QSize size = {}) {
        all().push_back({std::move(name), std::move(make), size});
    }
};

} // namespace sweeply::screens
