// Qt's own texts in the window's language.
#pragma once

namespace tolvanek::ui {

// Loads Qt's Polish translation into the application, so that what Qt
// itself writes (the file dialogs' "Otwórz", "Szukaj w:", "Anuluj", the
// message boxes' "Tak", "Nie") is Polish like the rest of the window,
// whatever the system's language. Call once the application exists. Returns
// false when the translation is not installed; Qt's texts then stay English.
bool InstallPolishQtTexts();

}  // namespace tolvanek::ui
