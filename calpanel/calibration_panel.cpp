/*
 * Builds the window that measures the points, flattens their amplitudes and checks their flatness,
 * and keeps its controls in step with one CalibrationJob. A start reads the widgets into settings,
 * refuses bad ones, takes the device lease and hands both to the job; the job's signals bring back
 * progress and then one ending, which shows the outcome, frees the controls and carries out a
 * postponed window close. Points are changed only through apply(), which weighs them against
 * run_points_, the points the last run or import began with. result_ survives a flatness check, so
 * Refine and Export still refer to that run or import.
 */
#include "calpanel/calibration_panel.h"

#include "calibration/sweep_csv.h"
#include "calpanel/calibration_job.h"
#include "calpanel/efficiency_series.h"
#include "common/error_text.h"
#include "common/format.h"
#include "common/prompts.h"

#include <qcustomplot.h>

#include <QCloseEvent>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The bar counts in whole steps, so a fraction is scaled by this: 0.25 stands at 250.
constexpr int kProgressSteps = 1000;
const char* const kMeterAddressKey = "calibration/meter_address";
const QString kApplyText = QStringLiteral("Measure and flatten");

QSettings user_settings()
{
    // The two names decide where the settings are stored; under others, an address remembered
    // earlier would not be found.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Korvane"),
                     QStringLiteral("AO Compensation Tool"));
}

QDoubleSpinBox* make_spin(QWidget* parent, const char* name, double lo, double hi, double value, int decimals,
                          const QString& suffix)
{
    auto* spin = new QDoubleSpinBox(parent);
    spin->setObjectName(QLatin1String(name));
    // Range and decimals come before the value, because setValue clamps and rounds to those in
    // force: the default maximum of 99.99 would cut 1064 nm down.
    spin->setRange(lo, hi);
    spin->setDecimals(decimals);
    spin->setValue(value);
    spin->setSuffix(suffix);
    return spin;
}

QPushButton* make_button(QWidget* parent, const char* name, const QString& text)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

QString power_or_dash(const std::optional<double>& w)
{
    return w ? cal::power_text(*w) : QStringLiteral("–");
}

// The table's columns for a run's result, and for a flatness check's.
const QStringList kRunColumns{QStringLiteral("Freq (MHz)"),     QStringLiteral("Ampl before (%)"),
                              QStringLiteral("Ampl after (%)"), QStringLiteral("A0 (%)"),
                              QStringLiteral("Peak"),           QStringLiteral("Fit residual"),
                              QStringLiteral("Power before"),   QStringLiteral("Power after"),
                              QStringLiteral("Ramp stopped"),   QStringLiteral("Readings")};
const QStringList kCheckColumns{QStringLiteral("Freq (MHz)"), QStringLiteral("Ampl (%)"),
                                QStringLiteral("Power"), QStringLiteral("From the mean"),
                                QStringLiteral("Not judged")};

void set_row(QTableWidget* table, int row, const QStringList& cells)
{
    // The row must exist and have a column for each cell. The table owns the items and deletes the
    // one a new item replaces.
    for (int c = 0; c < cells.size(); ++c) {
        auto* item = new QTableWidgetItem(cells[c]);
        item->setFlags(item->flags() & ~Qt::ItemIsEditable);
        table->setItem(row, c, item);
    }
}

void set_columns(QTableWidget* table, const QStringList& columns, std::size_t rows)
{
    // One table serves runs and checks, so old cells are removed before the headings change. The
    // column count is set before the labels, as labels without a column are dropped.
    table->clearContents();
    table->setColumnCount(static_cast<int>(columns.size()));
    table->setHorizontalHeaderLabels(columns);
    table->setRowCount(static_cast<int>(rows));
}

// One row per point: frequency, amplitude before and after, the fit, powers.
void fill_result_table(QTableWidget* table, const cal::CalibrationResult& r)
{
    set_columns(table, kRunColumns, r.points.size());
    for (int row = 0; row < table->rowCount(); ++row) {
        const cal::PointResult& p = r.points[static_cast<std::size_t>(row)];
        // The cells stand in the order of kRunColumns. A point without a fit shows dashes for A0
        // and peak, and the reason in the residual's column.
        const QStringList cells{
            notation::fixed(p.f_mhz, 6),
            notation::fixed(p.ampl_before_pct, 2),
            notation::fixed(p.ampl_after_pct, 2),
            p.fit ? notation::fixed(p.fit->a0_pct, 2) : QStringLiteral("–"),
            p.fit ? cal::power_text(p.fit->g_w) : QStringLiteral("–"),
            p.fit ? notation::fraction_percent(p.fit->residual) : p.unfit_reason,
            power_or_dash(p.power_before_w),
            power_or_dash(p.power_after_w),
            p.ramp_end ? QStringLiteral("%1 at %2")
                             .arg(cal::ramp_end_text(*p.ramp_end), notation::percent(p.ramp_top_pct))
                       : QStringLiteral("–"),
            calpanel::readings_cell(p),
        };
        set_row(table, row, cells);
    }
}

// "+0.42 %", "-1.20 %"; a dash for a point not judged.
QString deviation_text(const std::optional<double>& deviation)
{
    if (!deviation)
        return QStringLiteral("–");
    // The sign is written separately from the magnitude: a deviation of -0.012 gives "-" and then
    // 1.2 %. Zero gets a plus.
    return (*deviation < 0 ? QStringLiteral("-") : QStringLiteral("+"))
           + notation::fraction_percent(std::fabs(*deviation));
}

// One row per point of a flatness check: frequency, amplitude, reading, deviation from the mean.
void fill_check_table(QTableWidget* table, const cal::FlatnessCheck& c)
{
    set_columns(table, kCheckColumns, c.points.size());
    for (int row = 0; row < table->rowCount(); ++row) {
        const cal::CheckedPoint& p = c.points[static_cast<std::size_t>(row)];
        set_row(table, row,
                {notation::fixed(p.f_mhz, 6), notation::fixed(p.ampl_pct, 2), power_or_dash(p.power_w),
                 deviation_text(p.deviation), p.unjudged ? cal::unjudged_text(*p.unjudged) : QString()});
    }
}

void rescale(QCustomPlot* plot)
{
    // Fits both axes to the data, then makes the power axis start at zero and reach at least 1.05,
    // so that a level of 1 stays below the upper edge: data up to 0.9 ends at 1.05, data up to 1.3
    // keeps its own range.
    plot->rescaleAxes();
    plot->yAxis->setRangeLower(0.0);
    plot->yAxis->setRangeUpper(std::max(1.05, plot->yAxis->range().upper));
    // A queued replot waits for the event loop, so several requests in a row cost one drawing.
    plot->replot(QCustomPlot::rpQueuedReplot);
}

void draw_efficiency(QCustomPlot* plot, const cal::CalibrationResult& r)
{
    // The two curves have frequency lists of their own, so they may differ in length. The check's
    // graph is emptied, since its values are relative to another reference.
    const calpanel::EfficiencySeries s = calpanel::efficiency_series(r);
    plot->graph(0)->setData(s.f_mhz, s.before);
    plot->graph(1)->setData(s.f_after_mhz, s.after);
    plot->graph(2)->data()->clear();
    rescale(plot);
}

// A check's readings over their mean, alone in the plot.
void draw_check(QCustomPlot* plot, const cal::FlatnessCheck& c)
{
    QVector<double> f, relative;
    // Points that were not judged have no deviation and are left out of the curve. The others are
    // drawn around 1: a deviation of -0.02 stands at 0.98.
    for (const cal::CheckedPoint& p : c.points)
        if (p.deviation) {
            f << p.f_mhz;
            relative << 1.0 + *p.deviation;
        }
    plot->graph(0)->data()->clear();
    plot->graph(1)->data()->clear();
    plot->graph(2)->setData(f, relative);
    rescale(plot);
}

void setup_plot(QCustomPlot* plot)
{
    plot->setObjectName(QStringLiteral("plot_efficiency"));
    plot->setMinimumSize(360, 240);
    plot->xAxis->setLabel(QStringLiteral("Frequency (MHz)"));
    plot->yAxis->setLabel(QStringLiteral("Relative efficiency"));
    plot->legend->setVisible(true);
    // The order here fixes the graph numbers that draw_efficiency and draw_check use: 0 before, 1
    // after, 2 check.
    const struct {
        const char* name;
        QColor colour;
    } series[] = {{"Before", QColor(0x7f, 0x7f, 0x7f)},
                  {"After", QColor(0x2c, 0xa0, 0x2c)},
                  {"Check (over the mean)", QColor(0x1f, 0x77, 0xb4)}};
    for (const auto& s : series) {
        QCPGraph* g = plot->addGraph();
        g->setName(QLatin1String(s.name));
        g->setPen(QPen(s.colour));
        g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssCircle, 5));
    }
}

} // namespace

QString remembered_meter_address()
{
    // The second argument is what the address field shows until an address has been stored.
    return user_settings()
        .value(QLatin1String(kMeterAddressKey), QStringLiteral("tcp://127.0.0.1:5025"))
        .toString();
}

void remember_meter_address(const QString& address)
{
    user_settings().setValue(QLatin1String(kMeterAddressKey), address);
}

CalibrationPanel::CalibrationPanel(CalibrationHost host, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , host_(std::move(host))
{
    setObjectName(QStringLiteral("_cal_panel"));
    setWindowTitle(QStringLiteral("Measure and flatten"));
    build();
    // Created after build(), because the slots connected below write to the widgets.
    job_ = new CalibrationJob(this);
    connect(job_, &CalibrationJob::line, this, &CalibrationPanel::log);
    connect(job_, &CalibrationJob::progress, this, &CalibrationPanel::on_progress);
    connect(job_, &CalibrationJob::finished, this, &CalibrationPanel::on_finished);
    connect(job_, &CalibrationJob::failed, this, &CalibrationPanel::on_failed);
    connect(job_, &CalibrationJob::checked, this, &CalibrationPanel::on_checked);
    connect(job_, &CalibrationJob::device_state_changed, this, [this](bool amplifier_on) {
        if (host_.device_state_changed)
            host_.device_state_changed(amplifier_on);
    });
    set_running(false);
    // Installed last: the filter asks running(), which needs job_. The filter lets the panel hold
    // back the parent's close during a run.
    if (parent)
        parent->installEventFilter(this);
}

// The run ends first (cancelled and waited for), while the panel and the window it reaches are whole.
CalibrationPanel::~CalibrationPanel()
{
    // Left to Qt's clean-up of children, the job would end only after the panel's own members were
    // gone, while its slots still use them. Deleting it here also takes it off the list of
    // children, so it is not deleted twice.
    delete job_;
}

void CalibrationPanel::build()
{
    auto* root = new QVBoxLayout(this);
    auto* settings_box = new QGroupBox(QStringLiteral("Sweep"), this);
    auto* form = new QFormLayout(settings_box);
    txt_meter_address = new QLineEdit(remembered_meter_address(), settings_box);
    txt_meter_address->setObjectName(QStringLiteral("txt_meter_address"));
    txt_meter_address->setToolTip(
        QStringLiteral("tcp://host[:port] (port 5025 by default) or usbtmc:///dev/usbtmc0"));
    spin_wavelength_nm =
        make_spin(settings_box, "spin_wavelength_nm", 100.0, 20000.0, 1064.0, 1, QStringLiteral(" nm"));
    spin_step = make_spin(settings_box, "spin_step", 0.1, 20.0, 2.0, 2, QStringLiteral(" %"));
    spin_ceiling = make_spin(settings_box, "spin_ceiling", 1.0, 100.0, 100.0, 2, QStringLiteral(" %"));
    spin_ceiling->setToolTip(QStringLiteral("No ramp plays a higher amplitude, whatever the meter reads"));
    spin_settle_ms = new QSpinBox(settings_box);
    spin_settle_ms->setObjectName(QStringLiteral("spin_settle_ms"));
    spin_settle_ms->setRange(1, 10000);
    spin_settle_ms->setValue(50);
    spin_settle_ms->setSuffix(QStringLiteral(" ms"));
    spin_meter_timeout_ms = new QSpinBox(settings_box);
    spin_meter_timeout_ms->setObjectName(QStringLiteral("spin_meter_timeout_ms"));
    spin_meter_timeout_ms->setRange(100, 60000);
    // The box starts at the engine's own default, so the two cannot drift apart.
    spin_meter_timeout_ms->setValue(int(cal::CalibrationSettings{}.timeouts.reply.count()));
    spin_meter_timeout_ms->setSuffix(QStringLiteral(" ms"));
    spin_meter_timeout_ms->setToolTip(
        QStringLiteral("How long the meter may take to answer one reading (thermal heads take seconds)"));
    spin_target_pct = make_spin(settings_box, "spin_target_pct", 10.0, 100.0, 90.0, 1, QStringLiteral(" %"));
    spin_target_pct->setToolTip(QStringLiteral("Target power as a fraction of the weakest frequency's peak"));
    // The engine keeps the tolerance as a fraction and the box shows percent: 0.02 would appear as
    // 2.00. settings() divides by 100 again.
    spin_tolerance_pct = make_spin(settings_box, "spin_tolerance_pct", 0.1, 50.0,
                                   100.0 * cal::CalibrationSettings{}.tolerance, 2, QStringLiteral(" %"));
    spin_tolerance_pct->setToolTip(QStringLiteral(
        "A run refines when a point misses its target by more; Check flatness fails when a point is "
        "farther from the mean"));
    form->addRow(QStringLiteral("Meter address:"), txt_meter_address);
    form->addRow(QStringLiteral("Wavelength:"), spin_wavelength_nm);
    form->addRow(QStringLiteral("Amplitude step:"), spin_step);
    form->addRow(QStringLiteral("Amplitude ceiling:"), spin_ceiling);
    form->addRow(QStringLiteral("Settle time:"), spin_settle_ms);
    form->addRow(QStringLiteral("Meter time-out:"), spin_meter_timeout_ms);
    form->addRow(QStringLiteral("Target:"), spin_target_pct);
    form->addRow(QStringLiteral("Tolerance:"), spin_tolerance_pct);
    lbl_ramp_rules = new QLabel(settings_box);
    lbl_ramp_rules->setObjectName(QStringLiteral("lbl_ramp_rules"));
    lbl_ramp_rules->setWordWrap(true);
    form->addRow(QStringLiteral("Ramp:"), lbl_ramp_rules);
    root->addWidget(settings_box);

    auto* buttons = new QHBoxLayout();
    btn_start = make_button(this, "btn_start", QStringLiteral("Start"));
    btn_cancel = make_button(this, "btn_cancel", QStringLiteral("Cancel"));
    btn_refine = make_button(this, "btn_refine", QStringLiteral("Refine"));
    btn_check = make_button(this, "btn_check", QStringLiteral("Check flatness"));
    btn_check->setToolTip(
        QStringLiteral("Reads every point once at its amplitude and phase and shows how far each is from the "
                       "mean; changes no point"));
    btn_export = make_button(this, "btn_export", QStringLiteral("Export sweep…"));
    btn_import = make_button(this, "btn_import", QStringLiteral("Import sweep…"));
    // The order of this list is the order of the buttons on the screen.
    for (QPushButton* b : {btn_start, btn_cancel, btn_refine, btn_check, btn_export, btn_import})
        buttons->addWidget(b);
    buttons->addStretch(1);
    root->addLayout(buttons);

    auto* progress_row = new QHBoxLayout();
    bar_progress = new QProgressBar(this);
    bar_progress->setObjectName(QStringLiteral("bar_progress"));
    bar_progress->setRange(0, kProgressSteps);
    bar_progress->setValue(0);
    lbl_time_left = new QLabel(QStringLiteral("Time left: --:--"), this);
    lbl_time_left->setObjectName(QStringLiteral("lbl_time_left"));
    progress_row->addWidget(bar_progress, 1);
    progress_row->addWidget(lbl_time_left);
    root->addLayout(progress_row);

    lbl_result = new QLabel(QStringLiteral("No result yet."), this);
    lbl_result->setObjectName(QStringLiteral("lbl_result"));
    lbl_result->setWordWrap(true);
    root->addWidget(lbl_result);

    auto* result_row = new QHBoxLayout();
    tbl_result = new QTableWidget(this);
    tbl_result->setObjectName(QStringLiteral("tbl_result"));
    // The headings are there from the start, without rows; a flatness check later replaces them
    // with its own.
    set_columns(tbl_result, kRunColumns, 0);
    tbl_result->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    plot_efficiency = new QCustomPlot(this);
    setup_plot(plot_efficiency);
    result_row->addWidget(tbl_result, 1);
    result_row->addWidget(plot_efficiency, 1);
    root->addLayout(result_row, 1);

    connect(btn_start, &QPushButton::clicked, this, &CalibrationPanel::on_start);
    connect(btn_cancel, &QPushButton::clicked, this, &CalibrationPanel::on_cancel);
    connect(btn_refine, &QPushButton::clicked, this, &CalibrationPanel::on_refine);
    connect(btn_check, &QPushButton::clicked, this, &CalibrationPanel::on_check);
    connect(btn_export, &QPushButton::clicked, this, &CalibrationPanel::on_export);
    connect(btn_import, &QPushButton::clicked, this, &CalibrationPanel::on_import);
    // A change of step or ceiling rewrites the text of the ramp rules.
    for (QDoubleSpinBox* spin : {spin_step, spin_ceiling})
        connect(spin, &QDoubleSpinBox::valueChanged, this, &CalibrationPanel::show_ramp_rules);
    // The spin boxes got their values before they were connected, so the first text has to be
    // asked for.
    show_ramp_rules();
}

void CalibrationPanel::show_ramp_rules()
{
    const QString rules = cal::ramp_rules_text(settings());
    // The rules come as part of a sentence; here they stand alone and get a capital. An empty text
    // stays empty.
    lbl_ramp_rules->setText(rules.left(1).toUpper() + rules.mid(1));
}

bool CalibrationPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Only a close of the parent window during a run is held back; other events take their normal
    // way. The close repeated by close_window_if_asked() passes, because the job has cleared its
    // running flag before it signals the ending.
    if (watched != parentWidget() || event->type() != QEvent::Close || !running())
        return QWidget::eventFilter(watched, event);
    // The window stays until the run has ended: its tone cleared and the amplifier put back, with
    // the link still open.
    event->ignore();
    // The exchange sets the flag and tells whether it was set before, so the message appears once
    // however often the user tries to close.
    if (!std::exchange(close_window_when_done_, true))
        log(QStringLiteral("[Cal] Cancelling the run: the window closes once it has ended."));
    job_->cancel();
    // True keeps the event from reaching the window, whose own close handling must not start yet.
    return true;
}

void CalibrationPanel::showEvent(QShowEvent* event)
{
    // The wavelength is taken afresh whenever the panel is shown outside a run, so a value typed
    // here lasts until the next show. During a run the box keeps the value the run was started
    // with.
    if (!running() && host_.wavelength_nm)
        spin_wavelength_nm->setValue(host_.wavelength_nm());
    QWidget::showEvent(event);
}

cal::CalibrationSettings CalibrationPanel::settings() const
{
    // The engine takes step and ceiling in percent, as shown, but target and tolerance as
    // fractions: 90 % becomes 0.9.
    cal::CalibrationSettings s;
    s.meter_address = txt_meter_address->text().trimmed();
    s.wavelength_nm = spin_wavelength_nm->value();
    s.step_pct = spin_step->value();
    s.ceiling_pct = spin_ceiling->value();
    s.settle = std::chrono::milliseconds(spin_settle_ms->value());
    s.timeouts.reply = std::chrono::milliseconds(spin_meter_timeout_ms->value());
    s.target_fraction = spin_target_pct->value() / 100.0;
    s.tolerance = spin_tolerance_pct->value() / 100.0;
    // CalibrationJob::start() overwrites this field with the state passed to it, so the value set
    // here counts where settings are used without the job, as in an import.
    if (host_.amplifier_on)
        s.amplifier_found_on = host_.amplifier_on();
    return s;
}

bool CalibrationPanel::running() const
{
    return job_->running();
}

void CalibrationPanel::set_running(bool on)
{
    // The inputs are locked during a run, so what they show is what the run uses.
    for (QWidget* w : std::initializer_list<QWidget*>{
             txt_meter_address, spin_wavelength_nm, spin_step, spin_ceiling, spin_settle_ms,
             spin_meter_timeout_ms, spin_target_pct, spin_tolerance_pct, btn_start, btn_check, btn_import})
        w->setEnabled(!on);
    btn_cancel->setEnabled(on);
    // Refine needs a verified result outside the tolerance that still matches the points in the
    // window, and is offered once for each run or import, as refining_ stays set. Because this
    // depends on result_ and the points, set_running(false) must follow any change to them.
    btn_refine->setEnabled(!on && result_ && result_->verified && !result_->within_tolerance && !refining_
                           && host_.points && calpanel::same_points(*result_, host_.points()));
    btn_export->setEnabled(!on && result_ && !result_->sweep.empty());
}

std::optional<DeviceLease> CalibrationPanel::lease_device(const QString& holder)
{
    // A device held elsewhere becomes a message naming the holder, and an empty return. The
    // callers give up on it before they have touched the last result or the remembered address.
    try {
        return host_.device->lease(holder);
    } catch (const DeviceBusy& busy) {
        const QString text = QStringLiteral("Not started: %1.").arg(device_busy_text(busy.holder()));
        lbl_result->setText(text);
        log(QStringLiteral("[Cal] ") + text);
        return std::nullopt;
    }
}

// Without a window to say so, the run takes the amplifier as off and leaves it off.
bool CalibrationPanel::amplifier_on() const
{
    return host_.amplifier_on && host_.amplifier_on();
}

void CalibrationPanel::close_window_if_asked()
{
    // The flag is cleared before the close, so a window that stays open after all is not closed by
    // the end of a later run.
    if (std::exchange(close_window_when_done_, false) && parentWidget())
        parentWidget()->close();
}

void CalibrationPanel::on_start()
{
    if (running())
        return;
    // Points, settings and lease are obtained in this order, and nothing of the panel's state
    // changes until all three are there.
    const std::optional<LUTPoints> to_calibrate = points_to(QStringLiteral("calibrate"));
    if (!to_calibrate)
        return;
    const LUTPoints& points = *to_calibrate;
    const cal::CalibrationSettings s = settings();
    std::optional<DeviceLease> lease = ready_to_run(s);
    if (!lease)
        return;
    remember_meter_address(s.meter_address);
    // The old result goes at the start, so Refine and Export stay off if this run fails.
    result_.reset();
    refining_ = false;
    // Kept as the base against which apply() recognises edits made while the run was going.
    run_points_ = points;
    show_started(QStringLiteral("Measuring…"));
    // The job's signals are handled on this thread, so an ending cannot be handled before
    // set_running(true) below.
    job_->start_run(std::move(*lease), amplifier_on(), s, points);
    set_running(true);
}

std::optional<DeviceLease> CalibrationPanel::ready_to_run(const cal::CalibrationSettings& s,
                                                          const QString& holder)
{
    // Settings are judged before the device is asked for, so bad ones never occupy it. Both
    // refusals have already told the user when this returns empty.
    if (refuse(s))
        return std::nullopt;
    return lease_device(holder);
}

std::optional<LUTPoints> CalibrationPanel::points_to(const QString& what) const
{
    // A host that offers no points counts as one with an empty list. The word passed in completes
    // the message: "No points to check".
    LUTPoints points = host_.points ? host_.points() : LUTPoints{};
    if (points.empty()) {
        log(QStringLiteral("[Cal] No points to %1: generate a LUT first.").arg(what));
        return std::nullopt;
    }
    return points;
}

void CalibrationPanel::on_check()
{
    if (running())
        return;
    const std::optional<LUTPoints> points = points_to(QStringLiteral("check"));
    if (!points)
        return;
    const cal::CalibrationSettings s = settings();
    std::optional<DeviceLease> lease = ready_to_run(s, QStringLiteral("flatness check"));
    if (!lease)
        return;
    remember_meter_address(s.meter_address);
    // Only the last check is dropped. result_ and run_points_ stay, so Refine and Export can be
    // offered again afterwards.
    check_.reset();
    show_started(QStringLiteral("Checking flatness…"));
    job_->start_check(std::move(*lease), amplifier_on(), s, *points);
    set_running(true);
}

void CalibrationPanel::on_checked(const cal::FlatnessCheck& check)
{
    check_ = check;
    show_ended();
    lbl_result->setText(QStringLiteral("Check flatness: ") + cal::check_summary(check)
                        + QStringLiteral(" No point was changed."));
    // The check takes over the table and the plot from the last run, whose result stays in result_
    // for Export and Refine.
    fill_check_table(tbl_result, check);
    draw_check(plot_efficiency, check);
    set_running(false);
    close_window_if_asked();
}

void CalibrationPanel::on_cancel()
{
    // The controls stay locked until the job reports its end: normally through on_failed, or with
    // a result if the work was done before it noticed the cancel.
    job_->cancel();
}

void CalibrationPanel::on_refine()
{
    // The button's state dates from the last set_running() call and the points may have been
    // edited since, so they are compared again here.
    if (running() || !result_ || !host_.points || !calpanel::same_points(*result_, host_.points()))
        return;
    const cal::CalibrationSettings s = settings();
    std::optional<DeviceLease> lease = ready_to_run(s);
    if (!lease)
        return;
    // Also gives the undo step its name in on_finished. It stays set after the refinement, which
    // keeps Refine off until a new run or import.
    refining_ = true;
    show_started(QStringLiteral("Refining…"));
    job_->start_refine(std::move(*lease), amplifier_on(), s, run_points_, *result_);
    set_running(true);
}

void CalibrationPanel::on_export()
{
    if (!result_ || result_->sweep.empty())
        return;
    const QString path =
        prompts().save_file_name(this, QStringLiteral("Export sweep"), QStringLiteral("sweep.csv"),
                                 QStringLiteral("CSV files (*.csv)"));
    if (path.isEmpty())
        return;
    // Readings the CSV cannot hold and a file that cannot be written both arrive as exceptions and
    // end as a line in the log; result_ is untouched, so the export can be tried again.
    try {
        cal::save_sweep_csv(result_->sweep, path, cal::sweep_comment(*result_));
        log(QStringLiteral("[Cal] Sweep exported: %1 reading(s) to %2").arg(result_->sweep.size()).arg(path));
    } catch (const std::exception& e) {
        log(QStringLiteral("[Cal] Export failed: %1").arg(error_text(e)));
    }
}

void CalibrationPanel::on_import()
{
    if (running() || !host_.points)
        return;
    const QString path = prompts().open_file_name(this, QStringLiteral("Import sweep"), QString(),
                                                  QStringLiteral("CSV files (*.csv)"));
    // An empty path means that the dialog was cancelled.
    if (path.isEmpty())
        return;
    try {
        // One copy serves both the calculation and run_points_, so apply() compares with exactly
        // the points that were flattened.
        const LUTPoints points = host_.points();
        // Passes the engine's lines to the panel's log and leaves its other reports alone. The
        // panel is set after construction, because a class with virtual functions cannot be
        // initialised as an aggregate.
        struct ToConsole : cal::CalibrationObserver {
            const CalibrationPanel* panel;
            void log(const QString& line) override { panel->log(line); }
        } to_console;
        to_console.panel = this;
        // Runs directly on this thread and without a device lease. The panel's state is changed
        // only after this has returned, so a malformed file leaves the last result in place.
        const cal::CalibrationResult r =
            cal::flatten_sweep(points, cal::load_sweep_csv(path), settings(), to_console);
        run_points_ = points;
        refining_ = false;
        result_ = r;
        show_result(r);
        apply(r, QStringLiteral("Flatten from imported sweep"));
    } catch (const std::exception& e) {
        log(QStringLiteral("[Cal] Import failed: %1").arg(error_text(e)));
    }
    // Reached after success and failure alike; after success it brings Export and Refine in line
    // with the new result.
    set_running(false);
}

void CalibrationPanel::show_started(const QString& text)
{
    bar_progress->setValue(0);
    lbl_time_left->setText(QStringLiteral("Time left: --:--"));
    lbl_result->setText(text);
}

void CalibrationPanel::show_ended()
{
    // Called for a result or a finished check; after a failure or a cancel the bar stays where the
    // work stopped.
    bar_progress->setValue(kProgressSteps);
    lbl_time_left->setText(QStringLiteral("Time left: 0:00"));
}

void CalibrationPanel::on_progress(double fraction, double seconds_left)
{
    // Rounded to the nearest step: 0.4567 gives 457.
    bar_progress->setValue(static_cast<int>(std::lround(fraction * kProgressSteps)));
    lbl_time_left->setText(
        QStringLiteral("Time left: ")
        + notation::time_left(seconds_left < 0 ? std::nullopt : std::optional(seconds_left)));
}

void CalibrationPanel::on_finished(const cal::CalibrationResult& result)
{
    result_ = result;
    show_ended();
    // Must come before apply(), which appends its note on kept edits to the label that this fills.
    show_result(result);
    apply(result, refining_ ? QStringLiteral("Refine flatness") : kApplyText);
    // Must come after apply(): whether Refine is offered depends on the points as they stand with
    // the new amplitudes.
    set_running(false);
    close_window_if_asked();
}

void CalibrationPanel::on_failed(const QString& error, bool cancelled)
{
    lbl_result->setText(
        cancelled
            ? QStringLiteral("Cancelled: the tone is cleared and the points are unchanged.")
            : QStringLiteral("Failed: %1. The tone is cleared and the points are unchanged.").arg(error));
    // After a failed refinement or check the earlier result is still in result_, so Export becomes
    // available again.
    set_running(false);
    close_window_if_asked();
}

void CalibrationPanel::show_result(const cal::CalibrationResult& result)
{
    // The tolerance box is locked during a run, so its value here is the one the run used.
    lbl_result->setText(calpanel::result_summary(result, settings().tolerance));
    fill_result_table(tbl_result, result);
    draw_efficiency(plot_efficiency, result);
}

bool CalibrationPanel::refuse(const cal::CalibrationSettings& s)
{
    // True means that the settings were refused and the reason is already shown in the label and
    // the log.
    const std::optional<QString> problem = cal::settings_problem(s);
    if (!problem)
        return false;
    lbl_result->setText(QStringLiteral("Cannot start: %1.").arg(*problem));
    log(QStringLiteral("[Cal] Cannot start: %1.").arg(*problem));
    return true;
}

void CalibrationPanel::apply(const cal::CalibrationResult& result, const QString& text)
{
    if (!result.changes_points())
        return;
    const LUTPoints now = host_.points ? host_.points() : LUTPoints{};
    // Weighs three things: the result, the points the run started from and the points as they are
    // now. No plan means that they no longer fit together, and then nothing is changed.
    const std::optional<calpanel::ApplyPlan> plan = calpanel::plan_apply(result, run_points_, now);
    if (!plan) {
        log(QStringLiteral("[Cal] The points changed during the run; the result is not applied."));
        return;
    }
    // The kept points are those whose edits stand: with 16 points and 3 kept, 13 get a new
    // amplitude.
    const std::size_t applied = now.size() - plan->kept.size();
    if (!plan->kept.empty()) {
        const QString kept = calpanel::kept_edits_text(now, plan->kept);
        log(QStringLiteral("[Cal] ") + kept);
        lbl_result->setText(lbl_result->text() + u' ' + kept);
    }
    // With every point kept there is nothing to change, and no empty undo step is made.
    if (applied == 0)
        return;
    // One call for the whole list, in the order of the points, so that a single undo takes the
    // result back.
    host_.apply_amplitudes(plan->amplitudes, text);
    log(QStringLiteral("[Cal] New amplitudes applied to %1 point(s) as one undoable step.").arg(applied));
}

void CalibrationPanel::log(const QString& line) const
{
    // The host may leave the console out; the lines are then dropped.
    if (host_.log)
        host_.log(line);
}
