// The fake server's recorded requests, answers and the bodies and answers a route gives later.
#include "standin/FakeHttpServer.h"

#include <QJsonDocument>

// The parts of the fake server's exchanges: the recorded request, the answer
// and the bodies and answers a route gives later.
namespace tandro::test {

// ---------------------------------------------------------------------------
// RecordedRequest

QString RecordedRequest::path() const
{
    const qsizetype q = target.indexOf(QLatin1Char('?'));
    return q < 0 ? target : target.left(q);
}

QUrlQuery RecordedRequest::query() const
{
    const qsizetype q = target.indexOf(QLatin1Char('?'));
    return q < 0 ? QUrlQuery() : QUrlQuery(target.mid(q + 1));
}

QByteArray RecordedRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

bool RecordedRequest::hasHeader(QByteArrayView name) const
{
    for (const auto &entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

QJsonObject RecordedRequest::json() const
{
    return QJsonDocument::fromJson(body).object();
}

// ---------------------------------------------------------------------------
// FakeResponse

FakeResponse FakeResponse::withHeader(QByteArray name, QByteArray value) const
{
    FakeResponse copy = *this;
    copy.headers.append({std::move(name), std::move(value)});
    return copy;
}

FakeResponse FakeResponse::withDelay(Duration pause) const
{
    FakeResponse copy = *this;
    copy.delay = pause;
    return copy;
}

FakeResponse FakeResponse::droppingConnection() const
{
    FakeResponse copy = *this;
    copy.dropAfterChunks = true;
    return copy;
}

// ---------------------------------------------------------------------------
// FakeBodyStream

void FakeBodyStream::write(const QByteArray &bytes)
{
    if (m_finished || m_clientGone || bytes.isEmpty())
        return;
    if (m_sink)
        m_sink(bytes);
    else
        m_pending.append(bytes);
}

void FakeBodyStream::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_end)
        std::exchange(m_end, {})();
}

void FakeBodyStream::attach(std::function<void(const QByteArray &)> sink, std::function<void()> end)
{
    m_sink = std::move(sink);
    m_end = std::move(end);
    if (!m_pending.isEmpty())
        m_sink(std::exchange(m_pending, {}));
    if (m_finished)
        std::exchange(m_end, {})();
}

void FakeBodyStream::detach(bool clientLeft)
{
    m_sink = {};
    m_end = {};
    if (clientLeft && !m_finished && !m_clientGone) {
        m_clientGone = true;
        // A copy: the producer may let go of its callback while it runs.
        if (const std::function<void()> callback = clientGone)
            callback();
    }
}

// ---------------------------------------------------------------------------
// FakePendingAnswer

void FakePendingAnswer::answer(FakeResponse response)
{
    if (m_answered || m_clientGone)
        return;
    m_answered = true;
    response.pending.reset();
    if (m_sink)
        std::exchange(m_sink, {})(std::move(response));
    else
        m_response = std::move(response);
}

void FakePendingAnswer::attach(std::function<void(FakeResponse)> sink)
{
    if (m_response)
        sink(*std::exchange(m_response, std::nullopt));
    else
        m_sink = std::move(sink);
}

void FakePendingAnswer::detach(bool clientLeft)
{
    m_sink = {};
    if (clientLeft && !m_answered && !m_clientGone) {
        m_clientGone = true;
        // A copy: the producer may let go of its callback while it runs.
        if (const std::function<void()> callback = clientGone)
            callback();
    }
}

} // namespace tandro::test
