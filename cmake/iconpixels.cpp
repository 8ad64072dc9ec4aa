// SPDX-License-Identifier: MIT
// Writes the pixels of the PNG named first into the file named second as the program draws
// them: 32-bit premultiplied ARGB in this machine's byte order, row after row, nothing else.
// The program then needs no image decoder to show its icon.
#include <QFile>
#include <QImage>
#include <QString>

#include <cstdio>

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: quenlar-iconpixels PNG OUT\n");
        return 2;
    }
    QImage image(QString::fromLocal8Bit(argv[1]));
    if (image.isNull()) {
        std::fprintf(stderr, "quenlar-iconpixels: cannot read %s\n", argv[1]);
        return 1;
    }
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    QFile out(QString::fromLocal8Bit(argv[2]));
    const auto* pixels = reinterpret_cast<const char*>(image.constBits());
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || out.write(pixels, image.sizeInBytes()) != image.sizeInBytes() || !out.flush()) {
        std::fprintf(stderr, "quenlar-iconpixels: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
