// What the help view does with a link: the navigation policy as a plain
// function of the URL, so it can be checked without a web engine.
#pragma once

#include <QString>
#include <QUrl>

struct HelpNavigation {
    enum class Action {
        Allow,        // the view navigates
        Refuse,       // nothing happens
        LoadHelpFile, // refuse, and load `file_name` from the help folder
        OpenExternal, // refuse, and open the URL in the system browser
        BlockedBox,   // refuse, and tell the operator the link is blocked
    };
    Action action = Action::Allow;
    QString file_name; // LoadHelpFile only

    bool allows_navigation() const { return action == Action::Allow; }
    bool operator==(const HelpNavigation&) const = default;
};

// The scheme of links between help pages: help://open?file=NAME.
inline constexpr char kHelpScheme[] = "help";

// The decision for one navigation of the help view; the navigation's type and
// frame do not matter.
HelpNavigation decide_help_navigation(const QUrl& url);

// The file named by a help://open link's query: the value of the first
// "&"-separated part that begins with "file=", percent-decoded; empty when
// there is none.
QString help_link_file_name(const QUrl& url);
