#pragma once
// The overlay over the whole main window while a card is open: the backdrop and the card
// for `sheet`. Built afresh for every new card; the window owns it and drops it (later,
// never inside a click of its own) when the card changes or closes.

class QWidget;

namespace kd {

class Model;
class Sheet;

QWidget *makeSheetHost(Model &m, const Sheet &sheet, QWidget *parent);

}  // namespace kd
