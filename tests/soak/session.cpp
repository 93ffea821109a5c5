/*
 * Keeps the first broken promise of a soak run and turns the run's tallies into a readable
 * summary. Checks report through expect() or expect_line(), which both end in fail(), and the
 * message names the action last given to begin(). report() only reads the figures gathered by
 * then.
 */
#include "soak/session.h"

void Verdict::fail(const QString& what)
{
    // Only the first failure is kept, as later ones may merely follow from it. Kind and text go in
    // through one two-string arg(), so a "%1" inside the text is not filled in.
    if (failure_.isEmpty())
        failure_ = QStringLiteral("action %1 (%2): %3").arg(index_).arg(QString::fromLatin1(kind_), what);
}

void Verdict::expect_line(const QStringList& lines, const QString& line)
{
    expect(lines.contains(line), QStringLiteral("missing console line \"%1\"").arg(line));
}

QString Figures::report(std::uint32_t seed, int total) const
{
    QStringList out;
    out << QStringLiteral("seed %1, %2 actions in %3 s").arg(seed).arg(total).arg(seconds, 0, 'f', 1);
    // at() throws std::out_of_range for a name without a time, so each counted action needs an
    // entry in action_seconds too.
    for (const auto& [name, n] : actions)
        out << QStringLiteral("  action %1: %2 (%3 s)")
                   .arg(name)
                   .arg(n)
                   .arg(action_seconds.at(name), 0, 'f', 1);
    out << QStringLiteral("library calls drawn for faults: %1").arg(calls_drawn);
    out << QStringLiteral("faults injected: %1 (%2 thrown, %3 by result)")
               .arg(faults_thrown + faults_by_result)
               .arg(faults_thrown)
               .arg(faults_by_result);
    for (const auto& [call, n] : faults_by_call)
        out << QStringLiteral("  faults in %1: %2").arg(call).arg(n);
    out << QStringLiteral("saves: %1 attempted, %2 succeeded, %3 cancelled")
               .arg(saves_attempted)
               .arg(saves_succeeded)
               .arg(saves_cancelled);
    out << QStringLiteral("stores: %1 attempted, %2 succeeded, %3 timed out, %4 cancelled")
               .arg(stores_attempted)
               .arg(stores_succeeded)
               .arg(store_timeouts)
               .arg(stores_cancelled);
    for (const auto& [plan, n] : store_plans)
        out << QStringLiteral("  stores with events %1: %2").arg(plan).arg(n);
    out << QStringLiteral("sessions: %1 saved, %2 opened; undo history walked both ways %3 times")
               .arg(sessions_saved)
               .arg(sessions_opened)
               .arg(history_walks);
    out << QStringLiteral("tones played: %1").arg(tones);
    out << QStringLiteral("cell texts refused: %1").arg(cell_texts_refused);
    out << QStringLiteral("console lines written: %1").arg(console_lines);
    return out.join(QLatin1Char('\n'));
}
