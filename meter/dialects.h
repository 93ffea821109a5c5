// The command sets the meter client speaks: one small table per dialect.
#pragma once

#include "meter/scpi_reply.h"

#include <QByteArray>
#include <QString>

#include <span>

namespace meter {

struct Dialect {
    enum class ErrorForm {
        CodeAndText, // <code>,"<text>"
        Code,        // <code>
    };

    const char* name;        // as an address names it: "tcp://host?dialect=NAME"
    const char* description; // for people
    IdentityForm identity;   // how it answers *IDN?
    // A pattern of the *IDN? model field (second field) that names this
    // dialect among those answering four fields; empty: none.
    const char* model_pattern;
    const char* clear; // empties the error queue and the event status; empty: none
    // Sent after each query in the same message; its reply ends the query's,
    // which proves the reply belongs to the query. Empty: none.
    const char* fence;
    const char* error_query;
    ErrorForm error_form;
    const char* set_watts;
    const char* unit_query;
    const char* watts_reply; // what unit_query answers in watts (a leading '+' aside)
    const char* dbm_reply;   // and in dBm
    const char* configure;   // sent once after opening; empty: none
    const char* read;        // a new reading
    const char* wavelength;  // followed by the wavelength in nm
    const char* wavelength_unit;

    QByteArray wavelength_command(double nm) const;
};

// Every dialect; the first is the one a four-field identity names unless a
// model pattern names another.
std::span<const Dialect> dialects();
// The dialect of that name, or nullptr.
const Dialect* dialect_named(const QString& name);
// The names of the dialects for people: "scpi, lightwave, pm".
QString dialect_names();
// The dialect a meter speaks, judged by its *IDN? reply. Throws MeterError
// when the reply has no form any dialect answers.
const Dialect& dialect_of_identity(const QByteArray& reply);

} // namespace meter
