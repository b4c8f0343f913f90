// The floor for bench/rss.sh: a Qt Widgets program showing one empty window, nothing else.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("minimal"));
  window.resize(320, 240);
  window.show();
  return QApplication::exec();
}
