// Draws the images of the help pages into a folder (help/images):
//   Typical_DE_Sweep.jpg  diffraction efficiency against RF amplitude at one
//                         frequency, with the peak and the overdrive region
//   1st.png, -1st.png     the Bragg geometry of the +1st and the -1st order
// Everything is computed here; nothing is read from outside.
#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>
#include <QTextStream>

#include <cmath>
#include <numbers>

namespace {

const QColor kInk(0x22, 0x22, 0x22);
const QColor kGrid(0xdd, 0xdd, 0xdd);
const QColor kCurve(0x1f, 0x77, 0xb4);
const QColor kOverdrive(0xd6, 0x27, 0x28);
const QColor kGood(0x2c, 0xa0, 0x2c);
const QColor kLaser(0x1a, 0x9e, 0x3a);

QFont font(int pixel_size, bool bold = false)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(pixel_size);
    f.setBold(bold);
    return f;
}

void draw_arrow(QPainter& p, QPointF from, QPointF to, const QColor& colour, double width, double head = 11.0)
{
    p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
    const QPointF d = to - from;
    const double len = std::hypot(d.x(), d.y());
    const QPointF u = d / len;
    const QPointF n(-u.y(), u.x());
    const QPointF back = to - u * head;
    p.drawLine(from, back);
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygonF({to, back + n * head * 0.45, back - n * head * 0.45}));
    p.setBrush(Qt::NoBrush);
}

void draw_text(QPainter& p, const QRectF& box, int flags, const QString& text, const QFont& f,
               const QColor& colour = kInk)
{
    p.setFont(f);
    p.setPen(colour);
    p.drawText(box, flags, text);
}

// ------------------------------------------------------------ the sweep

// Diffraction efficiency of an acousto-optic device at the Bragg angle, in
// percent, against the RF drive amplitude in percent of full scale. The
// diffracted fraction is sin^2 of a term that grows with the square root of
// the acoustic power, and so in proportion to the drive amplitude: it rises,
// saturates at the peak and falls again when overdriven.
struct SweepModel {
    double peak_efficiency_pct = 86.0;
    double peak_amplitude_pct = 62.0;

    double efficiency(double amplitude_pct) const
    {
        const double s = std::sin(std::numbers::pi / 2.0 * amplitude_pct / peak_amplitude_pct);
        return peak_efficiency_pct * s * s;
    }
    // The amplitude below the peak at which the efficiency is `fraction` of its peak.
    double amplitude_at(double fraction) const
    {
        return peak_amplitude_pct * 2.0 / std::numbers::pi * std::asin(std::sqrt(fraction));
    }
};

// A reading as a power meter gives it: the model plus a small, repeatable wobble.
double measured(const SweepModel& m, double amplitude_pct, int i)
{
    return std::max(0.0,
                    m.efficiency(amplitude_pct) + 0.9 * std::sin(2.3 * i) + 0.5 * std::sin(5.1 * i + 1.0));
}

QImage draw_sweep()
{
    const SweepModel model;
    QImage image(900, 560, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    const QRectF plot(90, 70, 770, 400);
    auto at = [&](double amplitude, double efficiency) {
        return QPointF(plot.left() + plot.width() * amplitude / 100.0,
                       plot.bottom() - plot.height() * efficiency / 100.0);
    };

    draw_text(p, QRectF(0, 14, 900, 30), Qt::AlignHCenter,
              QStringLiteral("Typical diffraction-efficiency sweep at one RF frequency"), font(20, true));

    // Overdrive region: past the peak, more RF gives less deflected light.
    const QPointF peak = at(model.peak_amplitude_pct, model.peak_efficiency_pct);
    p.fillRect(QRectF(QPointF(peak.x(), plot.top()), plot.bottomRight()), QColor(0xd6, 0x27, 0x28, 36));

    // Grid, ticks and axis labels.
    p.setFont(font(13));
    for (int v = 0; v <= 100; v += 10) {
        p.setPen(QPen(kGrid, 1));
        p.drawLine(at(v, 0), at(v, 100));
        p.drawLine(at(0, v), at(100, v));
        p.setPen(kInk);
        p.drawText(QRectF(at(v, 0).x() - 20, plot.bottom() + 6, 40, 18), Qt::AlignHCenter,
                   QString::number(v));
        p.drawText(QRectF(plot.left() - 48, at(0, v).y() - 9, 40, 18), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(v));
    }
    p.setPen(QPen(kInk, 1.5));
    p.drawRect(plot);
    draw_text(p, QRectF(plot.left(), plot.bottom() + 30, plot.width(), 24), Qt::AlignHCenter,
              QStringLiteral("RF amplitude (% of full scale)"), font(15));
    p.save();
    p.translate(24, plot.center().y());
    p.rotate(-90);
    draw_text(p, QRectF(-200, 0, 400, 24), Qt::AlignHCenter, QStringLiteral("Diffraction efficiency (%)"),
              font(15));
    p.restore();

    // The model curve and the readings.
    QPainterPath curve(at(0, 0));
    for (int i = 1; i <= 500; ++i) {
        const double a = 100.0 * i / 500;
        curve.lineTo(at(a, model.efficiency(a)));
    }
    p.setPen(QPen(kCurve, 2.5));
    p.drawPath(curve);
    p.setPen(QPen(kCurve.darker(130), 1.2));
    p.setBrush(Qt::white);
    for (int i = 0; i <= 25; ++i) {
        const double a = 4.0 * i;
        p.drawEllipse(at(a, measured(model, a, i)), 4.0, 4.0);
    }
    p.setBrush(Qt::NoBrush);

    // The peak.
    p.setPen(QPen(kInk, 1.2, Qt::DashLine));
    p.drawLine(QPointF(peak.x(), plot.top()), QPointF(peak.x(), plot.bottom()));
    p.setPen(QPen(kInk, 2));
    p.setBrush(kInk);
    p.drawEllipse(peak, 5.5, 5.5);
    p.setBrush(Qt::NoBrush);
    draw_text(p, QRectF(peak.x() + 12, plot.top() + 6, 260, 44), Qt::AlignLeft | Qt::AlignTop,
              QStringLiteral("Peak (saturation)\n%1 % at %2 % RF")
                  .arg(model.peak_efficiency_pct, 0, 'f', 0)
                  .arg(model.peak_amplitude_pct, 0, 'f', 0),
              font(14, true));

    // A working point just below the peak.
    const double work_a = model.amplitude_at(0.95);
    const QPointF work = at(work_a, model.efficiency(work_a));
    p.setPen(QPen(kGood, 2));
    p.setBrush(kGood);
    p.drawEllipse(work, 6.0, 6.0);
    p.setBrush(Qt::NoBrush);
    const QRectF note(plot.left() + 16, plot.top() + 14, 320, 44);
    draw_arrow(p, QPointF(note.right() - 30, note.bottom() + 2), work + QPointF(-7, -4), kGood, 2);
    draw_text(p, note, Qt::AlignLeft | Qt::AlignTop,
              QStringLiteral("Work here: about 95 % of the peak,\nat %1 % RF, below saturation")
                  .arg(work_a, 0, 'f', 0),
              font(14, true), kGood.darker(120));

    // The overdrive note.
    draw_text(
        p, QRectF(peak.x() + 14, plot.top() + 285, plot.right() - peak.x() - 20, 110),
        Qt::AlignLeft | Qt::AlignTop,
        QStringLiteral("OVERDRIVE\nMore RF, less deflected light.\nThe device heats up:\ndo not stay here."),
        font(14, true), kOverdrive);
    return image;
}

// ------------------------------------------------------------ the Bragg geometry

// One diffraction order seen from above: the laser crosses an acousto-optic
// cell whose transducer (bottom) launches the sound wave upwards, towards the
// absorber. The angles are drawn larger than life.
struct OrderDrawing {
    int order; // +1 or -1
};

QImage draw_order(const OrderDrawing& d)
{
    QImage image(780, 460, QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    const bool plus = d.order > 0;
    const QString name = plus ? QStringLiteral("+1st order") : QStringLiteral("\u22121st order");
    draw_text(p, QRectF(0, 10, 780, 28), Qt::AlignHCenter,
              plus ? QStringLiteral("+1st order: the light meets the sound wave head-on")
                   : QStringLiteral("\u22121st order: the light travels with the sound wave"),
              font(19, true));

    // Cell, absorber, transducer with its electrode array, wavefronts.
    const QRectF cell(260, 110, 220, 220);
    p.fillRect(cell, QColor(0xdc, 0xec, 0xf7));
    p.setPen(QPen(QColor(0x7f, 0xa7, 0xc9), 1.2));
    for (double y = cell.top() + 10; y < cell.bottom(); y += 15)
        p.drawLine(QPointF(cell.left() + 2, y), QPointF(cell.right() - 2, y));
    p.setPen(QPen(kInk, 1.5));
    p.drawRect(cell);
    const QRectF absorber(cell.left(), cell.top() - 16, cell.width(), 16);
    p.fillRect(absorber, QColor(0x55, 0x55, 0x55));
    const QRectF transducer(cell.left(), cell.bottom(), cell.width(), 14);
    p.fillRect(transducer, QColor(0xc9, 0xa2, 0x27));
    p.setPen(QPen(kInk, 1));
    for (int i = 0; i < 8; ++i)
        p.drawLine(QPointF(transducer.left() + 27.5 * i + 14, transducer.top()),
                   QPointF(transducer.left() + 27.5 * i + 14, transducer.bottom()));
    draw_text(p, QRectF(cell.left() - 40, absorber.top() - 24, cell.width() + 80, 22), Qt::AlignHCenter,
              QStringLiteral("Absorber"), font(14));
    draw_text(p, QRectF(cell.left() - 60, transducer.bottom() + 4, cell.width() + 120, 22), Qt::AlignHCenter,
              QStringLiteral("Transducer (RF in)"), font(14));

    // The sound wave runs from the transducer to the absorber.
    draw_arrow(p, QPointF(cell.left() + 18, cell.bottom() - 12), QPointF(cell.left() + 18, cell.top() + 14),
               QColor(0x2b, 0x5f, 0x8c), 3, 14);
    p.save();
    p.translate(cell.left() + 36, cell.center().y());
    p.rotate(-90);
    draw_text(p, QRectF(-80, -10, 160, 20), Qt::AlignHCenter, QStringLiteral("sound"), font(14, true),
              QColor(0x2b, 0x5f, 0x8c));
    p.restore();

    // Beams: on screen y grows downwards, towards the transducer. For the
    // +1st order the light comes in against the sound (moving down) and the
    // deflected beam leaves with it (moving up); the -1st order mirrors both.
    const double theta = 7.0 * std::numbers::pi / 180.0;
    const double tilt = std::tan(theta) * (plus ? 1.0 : -1.0);
    const QPointF centre(cell.center());
    const double screen_x = 690;
    const QPointF in(40, centre.y() - (centre.x() - 40) * tilt);
    const QPointF zero(screen_x, centre.y() + (screen_x - centre.x()) * tilt);
    const QPointF first(screen_x, centre.y() - (screen_x - centre.x()) * tilt);
    draw_arrow(p, in, centre, kLaser, 3);
    p.setPen(QPen(kLaser, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(centre, zero);
    p.setPen(QPen(kLaser.darker(140), 4.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(centre, first);

    // Screen with the two spots.
    p.setPen(QPen(kInk, 3));
    p.drawLine(QPointF(screen_x, 110), QPointF(screen_x, 330));
    p.setPen(Qt::NoPen);
    p.setBrush(kLaser);
    p.drawEllipse(zero, 7, 7);
    p.setBrush(kLaser.darker(140));
    p.drawEllipse(first, 9, 9);
    p.setBrush(Qt::NoBrush);
    draw_text(p, QRectF(screen_x + 14, zero.y() - 11, 80, 22), Qt::AlignLeft | Qt::AlignVCenter,
              QStringLiteral("0"), font(16, true));
    draw_text(p, QRectF(screen_x + 14, first.y() - 11, 80, 22), Qt::AlignLeft | Qt::AlignVCenter,
              plus ? QStringLiteral("+1") : QStringLiteral("\u22121"), font(16, true), kLaser.darker(140));
    draw_text(p, QRectF(screen_x - 60, 336, 120, 20), Qt::AlignHCenter, QStringLiteral("screen"), font(13));

    // Beam names.
    const double label_dy = plus ? -1.0 : 1.0;
    draw_text(p, QRectF(in.x(), in.y() + (plus ? -30 : 8), 200, 22), Qt::AlignLeft,
              QStringLiteral("laser in"), font(14, true), kLaser);
    draw_text(p, QRectF(520, first.y() + label_dy * 22 - 11, 160, 22), Qt::AlignLeft | Qt::AlignVCenter, name,
              font(14, true), kLaser.darker(140));
    draw_text(p, QRectF(520, zero.y() - label_dy * 22 - 11, 160, 22), Qt::AlignLeft | Qt::AlignVCenter,
              QStringLiteral("0th order"), font(14), kLaser);

    // What tells the order apart.
    draw_text(p, QRectF(20, 378, 740, 70), Qt::AlignHCenter | Qt::AlignTop,
              plus ? QStringLiteral("The deflected spot lies on the absorber side of the 0th-order spot.\n"
                                    "Its optical frequency is raised by the RF frequency.")
                   : QStringLiteral("The deflected spot lies on the transducer side of the 0th-order spot.\n"
                                    "Its optical frequency is lowered by the RF frequency."),
              font(15));
    draw_text(p, QRectF(20, 428, 740, 22), Qt::AlignHCenter,
              QStringLiteral("Seen from above; angles drawn larger than life."), font(12),
              QColor(0x66, 0x66, 0x66));
    return image;
}

bool save(const QImage& image, const QDir& folder, const QString& name, int quality = -1)
{
    const QString path = folder.filePath(name);
    if (image.save(path, nullptr, quality))
        return true;
    QTextStream(stderr) << "make_help_images: cannot write " << path << "\n";
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        QTextStream(stderr) << "usage: make_help_images FOLDER\n";
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.exists() && !QDir().mkpath(folder.path()))
        return 1;
    const bool ok = save(draw_sweep(), folder, QStringLiteral("Typical_DE_Sweep.jpg"), 92)
                    && save(draw_order({+1}), folder, QStringLiteral("1st.png"))
                    && save(draw_order({-1}), folder, QStringLiteral("-1st.png"));
    return ok ? 0 : 1;
}
