#pragma once
// Enter and keypad Enter on a focused button do what Space does, as on Linux desktops. Qt's push
// buttons answer Return only inside dialogs (auto-default), so everywhere else the key did nothing.
class QApplication;
class QKeyEvent;
class QObject;

namespace sweeply {

// True when `key` pressed on `receiver` should click it: a shown, enabled button holding the focus
// (check boxes and radio buttons keep Space alone), Return or Enter with no modifier but the keypad's,
// outside dialogs, whose own default button answers Return.
bool enterClicks(const QObject* receiver, const QKeyEvent& key);

// Installs the application-wide filter that carries it out; once.
void installEnterClicks(QApplication&);

} // namespace sweeply
