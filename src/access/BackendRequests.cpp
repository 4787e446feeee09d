// The calls of the model list, completion, embeddings, search, transcription and credits, with mappings.
#include "access/BackendRequests.h"

#include "access/BackendAnswers.h"
#include "base/Json.h"
#include "base/Text.h"
#include "wire/APIError.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace tandro {

namespace {

using answers::httpStatusText;
using answers::mapAnswer;
using answers::throwServerError;

// The common start of this file's calls: it sets the method, the path and the token flag and
// leaves the rest of Call at its defaults, to which the callers add a body or a content type.
APIService::Call authenticatedCall(QByteArray method, const QString &path)
{
    APIService::Call call;
    call.method = std::move(method);
    call.path = path;
    call.authenticated = true;
    return call;
}

APIService::Call jsonPost(const QString &path, QJsonObject body)
{
    APIService::Call call = authenticatedCall("POST", path);
    // The closure owns the JSON object, so the bytes can be made later, after the request
    // function's own locals are gone.
    call.encodeBody = [body = std::move(body)] { return json::toBytes(body); };
    return call;
}

// This and the other answer functions exist as named functions because mapAnswer takes a plain
// function pointer, which cannot carry the parser along.
ModelsResponse modelsAnswer(const HttpResponse &response)
{
    return APIService::decodeStandardAnswer(response, &ModelsResponse::parse);
}

AutocompleteResponse autocompleteAnswer(const HttpResponse &response)
{
    return APIService::decodeStandardAnswer(response, &AutocompleteResponse::parse);
}

EmbeddingsResponse embeddingsAnswer(const HttpResponse &response)
{
    return APIService::decodeStandardAnswer(response, &EmbeddingsResponse::parse);
}

SearchResponse searchAnswer(const HttpResponse &response)
{
    return APIService::decodeStandardAnswer(response, &SearchResponse::parse);
}

// 200 decodes (a failure is decodingError), 401 is unauthorized, any other
// status the error body's text or "HTTP <status>", never the body itself.
template <class T>
T decodeWithoutBodyText(const HttpResponse &response, T (*parse)(const QByteArray &))
{
    // Only 200 counts as success; a 201 or 204 would end in throwServerError like a failure.
    if (response.statusCode == 200) {
        try {
            return parse(response.body);
        } catch (...) {
            // Whatever the parser threw is kept inside the decodingError, so the cause can still
            // be looked up.
            throw APIError::decodingError(std::current_exception());
        }
    }
    if (response.statusCode == 401)
        throw APIError::unauthorized();
    // throwServerError is declared noreturn, which is why no return follows. A 503 whose body is
    // no error object becomes the text "HTTP 503".
    throwServerError(response, httpStatusText(response.statusCode));
}

TranscriptionResponse transcriptionAnswer(const HttpResponse &response)
{
    return decodeWithoutBodyText(response, &TranscriptionResponse::parse);
}

CreditsBalanceResponse creditsAnswer(const HttpResponse &response)
{
    return decodeWithoutBodyText(response, &CreditsBalanceResponse::parse);
}

QByteArray readAudioFile(const QUrl &fileURL)
{
    const QString path = fileURL.toLocalFile();
    QFile file(path);
    // An empty failure text means that all went well so far; each check below fills it at most
    // once, and the shared ending turns it into the error.
    QString failure;
    // toLocalFile gives an empty path for a URL that is not a file URL, so this must be tested
    // before the attempt to open.
    if (path.isEmpty())
        failure = QStringLiteral("not a local file");
    else if (!file.open(QIODevice::ReadOnly))
        failure = file.errorString();
    if (failure.isEmpty()) {
        QByteArray bytes = file.readAll();
        // readAll has no failure result of its own: after a read error it may return only part of
        // the data. Without this check a cut recording would be uploaded as if whole.
        if (file.error() == QFileDevice::NoError)
            return bytes;
        failure = file.errorString();
    }
    // For a local file the message names only the file, not the folders it lies in.
    const QString name = path.isEmpty() ? fileURL.toDisplayString() : QFileInfo(path).fileName();
    const Error readError(QStringLiteral("The recording %1 could not be read: %2").arg(name, failure));
    throw APIError::networkError(std::make_exception_ptr(readError));
}

} // namespace

QCoro::Task<ModelsResponse> getModels(APIService &api, std::stop_token cancel)
{
    // This is a plain function, not a coroutine: send is called before it returns, and the task
    // handed back holds only the pending answer and the mapping, not a reference to api. The other
    // requests here follow the same pattern.
    return mapAnswer<ModelsResponse>(api.send(authenticatedCall("GET", QStringLiteral("/api/v1/ai/models")), cancel),
                                     &modelsAnswer);
}

QCoro::Task<AutocompleteResponse> autocomplete(APIService &api, QString prefix, std::optional<QString> suffix,
                                               qint64 maxTokens,
                                               std::optional<QStringList> stop, std::optional<double> temperature,
                                               std::optional<QString> sessionId, std::optional<QString> traceId,
                                               std::stop_token cancel)
{
    AutocompleteRequest request;
    request.prefix = std::move(prefix);
    request.suffix = std::move(suffix);
    request.max_tokens = maxTokens;
    request.session_id = std::move(sessionId);
    request.trace_id = std::move(traceId);
    request.stop = std::move(stop);
    request.temperature = temperature;
    // toJson runs now and its result moves into the call, so the local request need not outlive
    // this function.
    return mapAnswer<AutocompleteResponse>(
        api.send(jsonPost(QStringLiteral("/api/v1/ai/autocomplete"), request.toJson()), cancel), &autocompleteAnswer);
}

AudioUploadLabel audioUploadLabel(const QUrl &fileURL)
{
    // Only the path is looked at, so a query or fragment does not matter; the case is ignored, so
    // "REC.WAV" is labelled as wav too.
    if (fileURL.path().endsWith(QLatin1String(".wav"), Qt::CaseInsensitive))
        return {"audio.wav", "audio/wav"};
    return {};
}

QByteArray transcriptionBody(const QString &boundary, const QByteArray &audio, const AudioUploadLabel &label)
{
    const QByteArray delimiter = "--" + boundary.toLatin1();
    QByteArray body;
    // The 184 bytes hold for a 36-character boundary: 40 for the opening line, 73 for the
    // disposition line, 27 for the type line with its blank line, 2 after the audio and 42 for the
    // closing line. The wav label has texts of the same lengths. Another length only makes the
    // reservation inexact, not the body wrong.
    body.reserve(audio.size() + 184);
    body += delimiter + "\r\n";
    body += "Content-Disposition: form-data; name=\"audio_file\"; filename=\"" + label.fileName + "\"\r\n";
    body += "Content-Type: " + label.contentType + "\r\n\r\n";
    body += audio;
    // This line break belongs to the delimiter that follows, not to the audio; a multipart
    // delimiter has to begin on a new line.
    body += "\r\n";
    body += delimiter + "--\r\n";
    return body;
}

QCoro::Task<TranscriptionResponse> transcribeAudio(APIService &api, QUrl fileURL, std::stop_token cancel)
{
    // One boundary serves both the header and the body. They must be the same text, or the
    // receiver cannot find the part.
    const QString boundary = text::uuidText(QUuid::createUuid());
    APIService::Call call = authenticatedCall("POST", QStringLiteral("/api/v1/ai/transcriptions"));
    call.contentType = "multipart/form-data; boundary=" + boundary.toLatin1();
    // Made after the token has been read: without one the file is not touched.
    call.encodeBody = [boundary, fileURL = std::move(fileURL)] {
        return transcriptionBody(boundary, readAudioFile(fileURL), audioUploadLabel(fileURL));
    };
    return mapAnswer<TranscriptionResponse>(api.send(std::move(call), cancel), &transcriptionAnswer);
}

QCoro::Task<CreditsBalanceResponse> getCreditsBalance(APIService &api, std::stop_token cancel)
{
    APIService::Call call = authenticatedCall("GET", QStringLiteral("/api/v1/credits/balance"));
    call.jsonContentType = true;
    return mapAnswer<CreditsBalanceResponse>(api.send(std::move(call), cancel), &creditsAnswer);
}

QCoro::Task<EmbeddingsResponse> generateEmbeddings(APIService &api, QStringList texts, std::optional<QString> model,
                                                   std::stop_token cancel)
{
    // The members are filled by position, texts first and then the model, so this line depends on
    // their order in EmbeddingsRequest.
    const EmbeddingsRequest request{std::move(texts), std::move(model)};
    return mapAnswer<EmbeddingsResponse>(api.send(jsonPost(QStringLiteral("/api/v1/ai/embeddings"), request.toJson()), cancel),
                                         &embeddingsAnswer);
}

QCoro::Task<SearchResponse> search(APIService &api, QString query, QString model, double temperature,
                                   qint64 maxTokens, bool returnCitations, bool returnImages,
                                   bool returnRelatedQuestions, QString searchRecencyFilter, std::stop_token cancel)
{
    SearchRequest request;
    request.query = std::move(query);
    request.model = std::move(model);
    request.temperature = temperature;
    request.max_tokens = maxTokens;
    request.return_citations = returnCitations;
    request.return_images = returnImages;
    request.return_related_questions = returnRelatedQuestions;
    request.search_recency_filter = std::move(searchRecencyFilter);
    return mapAnswer<SearchResponse>(api.send(jsonPost(QStringLiteral("/api/v1/ai/search"), request.toJson()), cancel),
                                     &searchAnswer);
}

} // namespace tandro
