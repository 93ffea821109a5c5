/*
 * Turns the operator's address text into a MeterAddress. QUrl splits the text, the scheme picks
 * the link, and parts with no meaning for that link are refused. A query part must name a dialect,
 * which is looked up in the dialect table.
 */
#include "meter/meter_address.h"

#include "meter/dialects.h"
#include "meter/power_meter.h"

#include <QUrl>
#include <QUrlQuery>

namespace meter {
namespace {

constexpr quint16 kScpiRawPort = 5025;

} // namespace

MeterAddress parse_meter_address(const QString& address)
{
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    // Ends parsing by throwing, so code after a failed check never runs. Both texts go into one
    // arg() call, so a "%2" inside the address is not taken for a placeholder.
    const auto refuse = [&](const QString& why) {
        throw MeterError(QStringLiteral("meter address \"%1\": %2").arg(address, why).toStdString());
    };
    if (!url.isValid())
        refuse(QStringLiteral("not an address"));
    MeterAddress a;
    if (url.scheme() == QLatin1String("tcp")) {
        if (url.host().isEmpty())
            refuse(QStringLiteral("no host"));
        if (!url.path().isEmpty() || url.hasFragment() || !url.userInfo().isEmpty())
            refuse(QStringLiteral("expected tcp://host[:port][?dialect=NAME]"));
        // A missing port becomes 5025, while an explicit ":0" comes back as 0 and is refused
        // below.
        const int port = url.port(kScpiRawPort);
        if (port < 1)
            refuse(QStringLiteral("bad port"));
        a.kind = MeterAddress::Kind::Tcp;
        a.host = url.host();
        a.port = static_cast<quint16>(port);
    } else if (url.scheme() == QLatin1String("usbtmc")) {
        if (!url.host().isEmpty() || url.port() != -1 || !url.path().startsWith(u'/') || url.hasFragment())
            refuse(QStringLiteral("expected usbtmc:///dev/usbtmcN[?dialect=NAME]"));
        a.kind = MeterAddress::Kind::Usbtmc;
        a.path = url.path();
    } else {
        refuse(QStringLiteral("the link must be tcp:// or usbtmc://"));
    }
    if (url.hasQuery()) {
        const QList<std::pair<QString, QString>> items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
        if (items.size() != 1 || items[0].first != QLatin1String("dialect"))
            refuse(QStringLiteral("the only option is ?dialect=NAME"));
        a.dialect = dialect_named(items[0].second);
        if (!a.dialect)
            refuse(QStringLiteral("unknown dialect \"%1\" (%2)").arg(items[0].second, dialect_names()));
    }
    return a;
}

} // namespace meter
