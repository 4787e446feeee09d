// A keep-alive HTTP/1.1 test server whose first answer comes after a "103 Early Hints".
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace tandro::test {

// A keep-alive HTTP/1.1 server on 127.0.0.1 that answers the requests of a
// connection in order, each with "answer <n>" (n counts every request it
// got) as 200 text/plain, or as an event stream. Its first request gets
// "103 Early Hints" at once and its real answer a moment later, as a server
// that hints at what to preload while it works. (FakeHttpServer closes the
// connection after every answer, so it cannot show what a kept connection
// hands on.)
class EarlyHintsServer : public QObject {
public:
    explicit EarlyHintsServer(QObject *parent = nullptr) : QObject(parent)
    {
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QTcpServer::newConnection, this, [this] { accept(); });
    }

    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    int requests() const { return m_requests; }
    int connections() const { return m_connections; }
    // Answers as an OpenAI-compatible event stream whose text is "answer <n>".
    void setEventStream(bool eventStream) { m_eventStream = eventStream; }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            ++m_connections;
            socket->setParent(this);
            auto pending = std::make_shared<QByteArray>();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket, pending] {
                pending->append(socket->readAll());
                answerComplete(socket, *pending);
            });
        }
    }

    // Answers each whole request in the buffer (head and Content-Length body).
    void answerComplete(QTcpSocket *socket, QByteArray &pending)
    {
        for (;;) {
            const qsizetype headEnd = pending.indexOf("\r\n\r\n");
            if (headEnd < 0)
                return;
            qsizetype length = 0;
            for (const QByteArray &line : pending.left(headEnd).split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            if (pending.size() < headEnd + 4 + length)
                return;
            pending.remove(0, headEnd + 4 + length);
            answer(socket);
        }
    }

    void answer(QTcpSocket *socket)
    {
        const int number = ++m_requests;
        const QByteArray text = "answer " + QByteArray::number(number);
        const QByteArray body = m_eventStream ? "data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" + text +
                                                    "\"},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n"
                                              : text;
        const QByteArray type = m_eventStream ? "text/event-stream" : "text/plain";
        const QByteArray whole = "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                                 "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        if (number != 1) {
            write(socket, whole);
            return;
        }
        socket->write("HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload; as=style\r\n\r\n");
        // Later requests on this connection wait for this answer.
        m_hinted = socket;
        QPointer<QTcpSocket> guarded(socket);
        QTimer::singleShot(300, this, [this, guarded, whole] {
            m_hinted = nullptr;
            if (guarded && guarded->state() == QAbstractSocket::ConnectedState) {
                guarded->write(whole);
                guarded->write(m_queued);
            }
            m_queued.clear();
        });
    }

    void write(QTcpSocket *socket, const QByteArray &bytes)
    {
        if (socket == m_hinted)
            m_queued.append(bytes);
        else
            socket->write(bytes);
    }

    QTcpServer m_server;
    bool m_eventStream = false;
    QTcpSocket *m_hinted = nullptr;
    QByteArray m_queued;
    int m_requests = 0;
    int m_connections = 0;
};

} // namespace tandro::test
