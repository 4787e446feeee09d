#!/usr/bin/env bash
# The interface-name check passes on the tree and fails, naming the file, line
# and class, on a copy with an interface planted under another name; abstract
# bases that hold state or behaviour, and the listed exceptions, pass.
source "$(dirname "$0")/plants.sh" "$1" check-interfaces src/chat/Planted.h

fails $'#pragma once\nclass ChatTranscript {\npublic:\n    virtual ~ChatTranscript() = default;\n    virtual void set(QList<int> m) = 0;\n};' \
  'src/chat/Planted.h:2: the interface ChatTranscript is named without "Protocol"'
# A protected destructor, a const function, comments, deleted copies, a nested type.
fails $'class Framing {\npublic:\n    // The bytes.\n    virtual QByteArray frame(const QByteArray &m) const = 0;\n    using Done = std::function<void()>;\n    Framing(const Framing &) = delete;\n    Framing &operator=(const Framing &) = delete;\nprotected:\n    Framing() = default;\n    ~Framing() = default;\n};' \
  'the interface Framing is named'
fails $'struct Observable {\n    virtual void start() = 0;\n    enum class Kind { a, b };\n};' 'the interface Observable is named'
# A nested interface other than a worker's Host.
fails $'class Loop {\npublic:\n    class Sink {\n    public:\n        virtual void put(int) = 0;\n    };\n    void run();\n};' \
  'the interface Sink is named'

passes $'class FramingProtocol {\npublic:\n    virtual ~FramingProtocol() = default;\n    virtual QByteArray frame() = 0;\n};'
# State or behaviour beside the pure functions: an abstract base.
passes $'class Clock {\npublic:\n    virtual ~Clock() = default;\n    virtual qint64 now() const = 0;\n    QCoro::Task<void> sleep(Duration d);\n};'
passes $'class Counter {\npublic:\n    virtual void step() = 0;\nprivate:\n    int m_count = 0;\n};'
passes $'class Choice : public QWidget {\n    Q_OBJECT\npublic:\n    virtual int count() const = 0;\n};'
passes $'class Shown {\npublic:\n    virtual void show() = 0;\n    bool isShown() const { return m_shown; }\n};'
# No pure function: no interface.
passes $'class Plain {\npublic:\n    virtual ~Plain() = default;\n    virtual void run() {}\n};'
# The listed exceptions: the product's own names, repositories, loadable faces, a worker's Host.
passes $'class ToolStrategy {\npublic:\n    virtual QString name() const = 0;\n};\nclass ChatRepository {\npublic:\n    virtual void save() = 0;\n};\nclass AudioCaptureBackend {\npublic:\n    virtual void start() = 0;\n};\nclass ChatAgentLoop {\npublic:\n    class Host {\n    public:\n        virtual void roundFinished() = 0;\n    };\n    void run();\n};'
# The accessibility layer's vocabulary, in its own folder only.
mkdir -p "$copy/src/platform/accessibility"
printf 'namespace ax {\nclass Element {\npublic:\n    virtual QString role() const = 0;\n};\n}\n' \
  >"$copy/src/platform/accessibility/Accessibility.h"
passes $'class Other {\n    int x;\n};'
fails $'namespace ax {\nclass Element {\npublic:\n    virtual QString role() const = 0;\n};\n}' 'the interface Element is named'

# Given a folder that holds no source tree, it says so and fails.
if out=$(check "$copy/nowhere" 2>&1); then
  echo "passed on a folder that does not exist"; exit 1
fi
grep -qF 'holds no src/ folder' <<<"$out" || { echo "$out"; exit 1; }
echo "interfaces check: ok"
