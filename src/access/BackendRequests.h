// Backend requests besides chat and account: models, completion, transcription, credits, embeddings, search.
#pragma once

#include "access/APIService.h"
#include "wire/AutocompleteRecords.h"
#include "wire/CreditsBalanceResponse.h"
#include "wire/EmbeddingsRecords.h"
#include "wire/ModelsResponse.h"
#include "wire/SearchRecords.h"
#include "wire/TranscriptionResponse.h"

#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>
#include <stop_token>

// The backend requests outside the chat stream and the account: the model
// list, editor completion, transcription, the credit balance, embeddings and
// web search. All carry the access token and go through the interceptor, which
// renews the token once on 401 and sends again. Without a stored token each
// fails with APIError::unauthorized and sends nothing; invalidURL comes first;
// a transport failure is passed on unchanged. The client must outlive the call
// only until it returns. A stop through `cancel` aborts the request on the
// network and fails the call with CancelledError.
namespace tandro {

// GET /api/v1/ai/models; the standard answer mapping.
QCoro::Task<ModelsResponse> getModels(APIService &api, std::stop_token cancel = {});

// POST /api/v1/ai/autocomplete with a JSON body of prefix and max_tokens, and
// of those optional values that are given (suffix among them); the standard
// answer mapping.
QCoro::Task<AutocompleteResponse> autocomplete(APIService &api, QString prefix, std::optional<QString> suffix,
                                               qint64 maxTokens,
                                               std::optional<QStringList> stop = std::nullopt,
                                               std::optional<double> temperature = std::nullopt,
                                               std::optional<QString> sessionId = std::nullopt,
                                               std::optional<QString> traceId = std::nullopt,
                                               std::stop_token cancel = {});

// POST /api/v1/ai/transcriptions: the file, read whole once the token is
// known, as the one multipart part "audio_file" named "audio.m4a" of type
// audio/mp4 (a ".wav" file: "audio.wav" of type audio/wav), under a new
// upper-case UUID boundary. A file that cannot be read
// gives APIError::networkError and nothing is sent. 200: the transcription
// (APIError::decodingError when it does not decode); 401: unauthorized; any
// other status: serverError with "detail", else "message", else
// "HTTP <status>".
QCoro::Task<TranscriptionResponse> transcribeAudio(APIService &api, QUrl fileURL, std::stop_token cancel = {});

// The name and type the audio part is sent under: those of the file's format.
struct AudioUploadLabel {
    QByteArray fileName = "audio.m4a";
    QByteArray contentType = "audio/mp4";
};
AudioUploadLabel audioUploadLabel(const QUrl &fileURL);

// The multipart body of one audio file: the file's size plus 184 bytes (for
// the default label).
QByteArray transcriptionBody(const QString &boundary, const QByteArray &audio, const AudioUploadLabel &label = {});

// GET /api/v1/credits/balance with "Content-Type: application/json". 200: the
// balance, whose date has no fractional seconds (APIError::decodingError
// otherwise); 401: unauthorized; any other status: serverError with "detail",
// else "message", else "HTTP <status>".
QCoro::Task<CreditsBalanceResponse> getCreditsBalance(APIService &api, std::stop_token cancel = {});

// POST /api/v1/ai/embeddings with the texts in order and the model only when
// given; the standard answer mapping.
QCoro::Task<EmbeddingsResponse> generateEmbeddings(APIService &api, QStringList texts,
                                                   std::optional<QString> model = std::nullopt,
                                                   std::stop_token cancel = {});

// POST /api/v1/ai/search with all eight members; the standard answer mapping.
QCoro::Task<SearchResponse> search(APIService &api, QString query, QString model, double temperature,
                                   qint64 maxTokens, bool returnCitations, bool returnImages,
                                   bool returnRelatedQuestions, QString searchRecencyFilter,
                                   std::stop_token cancel = {});

} // namespace tandro
