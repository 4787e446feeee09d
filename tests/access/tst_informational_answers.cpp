// An informational head (103 Early Hints) before the answer: Qt's HTTP/1
// client takes it for the answer and keeps the connection, whose next request
// would read this one's real answer. The exchange fails with its own reason
// and the next request goes out on a connection of its own.
#include "access/HttpSession.h"
#include "support/EarlyHintsServer.h"
#include "support/Sync.h"
#include "support/TestMain.h"

using namespace tandro;

namespace {

QCoro::Task<QString> ask(HttpSession *session, QString url)
{
    HttpRequest request;
    request.url = QUrl(url + QStringLiteral("/question"));
    request.method = "POST";
    request.body = "q";
    request.setHeader("Content-Type", "text/plain");
    try {
        const HttpResponse response = co_await session->send(std::move(request));
        co_return QString::number(response.statusCode) + u' ' + QString::fromUtf8(response.body);
    } catch (const Error &e) {
        co_return QStringLiteral("error: ") + e.message();
    }
}

} // namespace

class InformationalAnswersTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void eachQuestionGetsItsOwnAnswer()
    {
        test::EarlyHintsServer server;
        HttpSession session;
        QCOMPARE(test::runSync(ask(&session, server.url())),
                 QStringLiteral("error: The server sent an informational answer (HTTP 103) where its answer belonged; "
                                "the request was not completed."));
        // The first answer arrives on the old connection meanwhile; nobody reads it.
        QCOMPARE(test::runSync(ask(&session, server.url())), QStringLiteral("200 answer 2"));
        QCOMPARE(test::runSync(ask(&session, server.url())), QStringLiteral("200 answer 3"));
        QCOMPARE(server.connections(), 2);
    }
};

TANDRO_TEST_MAIN(InformationalAnswersTest)
#include "tst_informational_answers.moc"
