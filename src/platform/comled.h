#pragma once
// A status LED: a small round light of one colour, lit or dark.
#include <QWidget>

enum class LedKind { GreenLight, YellowLight, RedLight };
enum class LedSignal { Conn, Tx, Rx };

class TComLed : public QWidget {
    Q_OBJECT
public:
    TComLed(LedKind kind, QWidget *parent = nullptr);
    LedKind kind() const { return kind_; }
    bool isLit() const { return lit_; }
    void setLit(bool lit);
    QColor litColor() const;
    QColor darkColor() const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    LedKind kind_;
    bool lit_ = false;
};
