// Laying one picture over another, whole or inside a pie slice: the success,
// alert and progress looks of key images.
//
// The result is a 24-bit RGB picture (the base's transparency is not kept)
// of the base's pixel size and device pixel ratio. The overlay is drawn
// source-over at the top left corner; when its pixel size differs from the
// base's it is first scaled, smoothly and keeping its aspect ratio, to fit
// the base. A null overlay leaves the base's picture as it is.
//
// The QImage forms touch only their arguments and may run on any thread (the
// device threads use them); the QPixmap forms belong to the GUI thread.
#pragma once

#include <QImage>
#include <QPainter>
#include <QPixmap>

// The render hints of every painter that draws key images. (Qt 5.15's
// high-quality antialiasing hint is obsolete and part of Antialiasing.)
constexpr QPainter::RenderHints kKeyImageRenderHints =
    QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform;

QImage overlayImage(const QImage& base, const QImage& overlay);
QPixmap overlayPixmap(const QPixmap& base, const QPixmap& overlay);

// As overlayImage, but the overlay shows only inside a pie slice whose tip is
// the base's centre and whose arc follows the ellipse inscribed in the base,
// from twelve o'clock clockwise over percent / 100 of a full turn: 0 shows
// nothing, 100 the whole ellipse (never the corners outside it). Percentages
// outside 0..100 are not clamped.
QImage overlayImagePie(const QImage& base, const QImage& overlay, int percent);
QPixmap overlayPixmapPie(const QPixmap& base, const QPixmap& overlay, int percent);
