// Texts of the main window that several tests look for, spelled once.
#pragma once

#include <QStringList>

// The four lines that end every start of the main window, in order.
inline const QStringList kStartLines{
    QStringLiteral("[Init] Ready."),
    QStringLiteral("[UI] Help button created (below tabs) and connected."),
    QStringLiteral(
        "[Safety] Overdrive indication: deflected optical power decreases as RF amplitude increases."),
    QStringLiteral("[Safety] Never maintain an overdriven condition for a prolonged period (risk of "
                   "permanent AO damage)."),
};

// Per tab: the help overlay's title, and the heading of the tab's help page.
inline const QStringList kHelpTitles{
    QStringLiteral("Help \u2014 1) Setup / Generate"),
    QStringLiteral("Help \u2014 2) Tuning"),
    QStringLiteral("Help \u2014 3) Save / Store"),
};
inline const QStringList kHelpHeadings{
    QStringLiteral("1) Setup / Generate"),
    QStringLiteral("2) Tuning"),
    QStringLiteral("3) Save / Store"),
};
