// An operator for the real program, loaded into it with LD_PRELOAD by test_session_kill. It finds
// the program's windows by their titles and object names and works them as the operator would:
// the hidden key sequence for no-device mode, Generate, then tuning with cells, slider drags,
// wheel steps, styles and settings. Each edit is printed on stdout, one line each, so the test
// can make the same edits on a session of its own:
//   generate <f_min> <f_max> <points> <start_ampl>
//   cell <row> <column> <text>       (a typed cell)
//   drag <row> <column> <values...>  (a slider drag, slider values)
//   step <row> <column> <value>      (a wheel step, slider value)
//   style <amplitude index> <phase index>
//   wavelength <nm>
//   rf <dds> <ch1> <ch2>             (slider values)
// then "hold" when it presses the amplitude slider of the selected row and waits there, in the
// middle of a drag, to be killed.
//
// AOC_SESSION_DRIVER=restore instead waits for the recovery bar, presses Restore, prints the
// cells it then shows ("shown <row> <column> <text>"), "restored", and closes the window after
// AOC_SESSION_DRIVER_LINGER_MS (default 3000) so that the autosave holds the restored work.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSlider>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

void say(const QString& line)
{
    std::fprintf(stdout, "%s\n", qPrintable(line));
    std::fflush(stdout);
}

QMainWindow* main_window()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<QMainWindow*>(w); m && m->isVisible())
            return m;
    return nullptr;
}

template <typename T> T* child(const char* name)
{
    QMainWindow* window = main_window();
    return window ? window->findChild<T*>(QLatin1String(name)) : nullptr;
}

// Boxes ("Mode", "LUT") are answered as soon as they show.
bool close_message_boxes()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
            box->accept();
            return true;
        }
    return false;
}

bool answer_device_dialog()
{
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(w);
        if (!dialog || !dialog->isVisible()
            || dialog->windowTitle() != QStringLiteral("Select xRTU / xRPU Device"))
            continue;
        for (Qt::Key key : {Qt::Key_Q, Qt::Key_Z, Qt::Key_J}) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::ShiftModifier, QString(QChar(key)));
            QApplication::sendEvent(dialog, &press);
        }
        return true;
    }
    return false;
}

class Driver : public QObject {
public:
    explicit Driver(bool restore)
        : restore_(restore)
    {
        rng_.seed(quint32(qEnvironmentVariableIntValue("AOC_SESSION_DRIVER_SEED")));
        connect(&tick_, &QTimer::timeout, this, &Driver::step);
        tick_.start(40);
    }

private:
    // One action per tick. An action runs from a timer of its own: a box it opens runs an event
    // loop in which the ticks (a timer never fires inside its own handler) answer the box.
    void step()
    {
        if (close_message_boxes() || busy_)
            return;
        busy_ = true;
        QTimer::singleShot(0, this, [this] {
            act();
            busy_ = false;
        });
    }

    void act()
    {
        if (!main_window()) {
            answer_device_dialog();
            return;
        }
        if (restore_)
            act_restore();
        else
            act_tune();
    }

    void act_restore()
    {
        auto* restore = child<QPushButton>("btn_restore_session");
        if (!restored_) {
            if (!restore || !restore->isVisible())
                return;
            restore->click();
            restored_ = true;
            const QTableWidget* table = child<QTableWidget>("tbl");
            for (int r = 0; r < table->rowCount(); ++r)
                for (int c = 0; c < table->columnCount(); ++c)
                    say(QStringLiteral("shown %1 %2 %3").arg(r).arg(c).arg(table->item(r, c)->text()));
            say(QStringLiteral("restored"));
            QTimer::singleShot(qEnvironmentVariableIntValue("AOC_SESSION_DRIVER_LINGER_MS"), main_window(),
                               &QWidget::close);
        }
    }

    void act_tune()
    {
        if (script_.empty())
            build_script();
        if (next_ < script_.size())
            script_[next_++]();
    }

    QTableWidget* table() { return child<QTableWidget>("tbl"); }
    QSlider* slider(int column) { return child<QSlider>(column == 1 ? "sld_ampl" : "sld_phase"); }

    void select(int row) { table()->selectRow(row); }

    void build_script()
    {
        script_.push_back([this] {
            child<QDoubleSpinBox>("spin_fmin")->setValue(90.5);
            child<QDoubleSpinBox>("spin_wl_nm")->setValue(1064.0);
            say(QStringLiteral("wavelength 1064"));
            say(QStringLiteral("generate 90.5 140 16 60"));
            child<QPushButton>("btn_generate_download")->click();
        });
        for (int i = 0; i < 40; ++i)
            script_.push_back([this] { random_edit(); });
        script_.push_back([this] {
            select(5);
            QSlider* s = slider(1);
            s->setSliderDown(true);
            s->setValue(s->value() + 137);
            say(QStringLiteral("drag 5 1 %1").arg(s->value()));
            say(QStringLiteral("hold"));
        });
    }

    void random_edit()
    {
        const int row = int(rng_.bounded(16));
        switch (rng_.bounded(6)) {
        case 0: {
            const int column = int(rng_.bounded(3));
            const QString text =
                QString::number(rng_.generateDouble() * (column == 0 ? 200.0 : 400.0) - 50.0, 'g', 12);
            table()->item(row, column)->setText(text);
            say(QStringLiteral("cell %1 %2 %3").arg(row).arg(column).arg(text));
            return;
        }
        case 1:
        case 2: {
            select(row);
            const int column = 1 + int(rng_.bounded(2));
            QSlider* s = slider(column);
            QStringList values;
            s->setSliderDown(true);
            for (int k = 0; k < 5; ++k) {
                const int v = s->minimum() + int(rng_.bounded(s->maximum() - s->minimum() + 1));
                s->setValue(v);
                values << QString::number(s->value());
            }
            s->setSliderDown(false);
            say(QStringLiteral("drag %1 %2 %3").arg(row).arg(column).arg(values.join(QLatin1Char(' '))));
            return;
        }
        case 3: {
            select(row);
            QSlider* s = slider(1);
            s->triggerAction(QSlider::SliderSingleStepAdd);
            say(QStringLiteral("step %1 1 %2").arg(row).arg(s->value()));
            return;
        }
        case 4: {
            const int a = int(rng_.bounded(5));
            const int p = int(rng_.bounded(5));
            child<QComboBox>("cmb_amp_interp")->setCurrentIndex(a);
            child<QComboBox>("cmb_phase_interp")->setCurrentIndex(p);
            say(QStringLiteral("style %1 %2").arg(a).arg(p));
            return;
        }
        default: {
            const int dds = int(rng_.bounded(1001));
            child<QSlider>("sld_dds")->setValue(dds);
            say(QStringLiteral("rf %1 %2 %3")
                    .arg(dds)
                    .arg(child<QSlider>("sld_w1")->value())
                    .arg(child<QSlider>("sld_w2")->value()));
        }
        }
    }

    bool restore_;
    bool busy_ = false;
    bool restored_ = false;
    QTimer tick_;
    QRandomGenerator rng_;
    std::vector<std::function<void()>> script_;
    std::size_t next_ = 0;
};

void start_driver()
{
    const QByteArray mode = qgetenv("AOC_SESSION_DRIVER");
    if (mode.isEmpty())
        return;
    new Driver(mode == "restore"); // lives as long as the process
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(start_driver)
