#include "video/yuvshaderview.h"

#include <QCoreApplication>

namespace {

// Four positions (x, y, z), then four texture coordinates (s, t), drawn as a triangle
// strip over the whole viewport; texture row 0, the picture's first line, is at the top.
const GLfloat coordinate[] = {
    -1.0f, -1.0f, 0.0f, 1.0f, -1.0f, 0.0f, -1.0f, 1.0f, 0.0f, 1.0f, 1.0f, 0.0f,

    0.0f,  1.0f,  1.0f, 1.0f, 0.0f,  0.0f, 1.0f,  0.0f,
};

const QString vertexShaderSource = QStringLiteral("attribute vec3 vertexIn;\n"
                                                  "attribute vec2 textureIn;\n"
                                                  "varying vec2 textureOut;\n"
                                                  "void main(void)\n"
                                                  "{\n"
                                                  "    gl_Position = vec4(vertexIn, 1.0);\n"
                                                  "    textureOut = textureIn;\n"
                                                  "}\n");

// BT.601 conversion without luma range scaling.
const QString fragmentShaderSource = QStringLiteral("varying vec2 textureOut;\n"
                                                    "uniform sampler2D textureY;\n"
                                                    "uniform sampler2D textureU;\n"
                                                    "uniform sampler2D textureV;\n"
                                                    "void main(void)\n"
                                                    "{\n"
                                                    "    vec3 yuv;\n"
                                                    "    vec3 rgb;\n"
                                                    "    yuv.x = texture2D(textureY, textureOut).r;\n"
                                                    "    yuv.y = texture2D(textureU, textureOut).r - 0.5;\n"
                                                    "    yuv.z = texture2D(textureV, textureOut).r - 0.5;\n"
                                                    "    rgb = mat3(1.0, 1.0, 1.0,\n"
                                                    "               0.0, -0.39465, 2.03211,\n"
                                                    "               1.13983, -0.58060, 0.0) * yuv;\n"
                                                    "    gl_FragColor = vec4(rgb, 1.0);\n"
                                                    "}\n");

} // namespace

YuvShaderView::YuvShaderView(QWidget *parent)
    : QOpenGLWidget(parent)
{ }

YuvShaderView::~YuvShaderView()
{
    releaseGlObjects();
    // QOpenGLWidget's destructor destroys the context after this object is gone.
    if (context()) {
        disconnect(context(), nullptr, this, nullptr);
    }
}

void YuvShaderView::releaseGlObjects()
{
    if (!hasGlObjects) {
        return;
    }
    hasGlObjects = false;
    makeCurrent();
    vbo.destroy();
    if (shaderProgram) {
        // A program still in use is only flagged for deletion.
        shaderProgram->release();
        shaderProgram.reset();
    }
    deInitTextures();
    doneCurrent();
    // A new context (another window) makes its textures at its first paint.
    needUpdate = pictureSize.isValid();
}

void YuvShaderView::setFrameSize(const QSize &frameSize)
{
    if (pictureSize != frameSize) {
        pictureSize = frameSize;
        needUpdate = true;
        // Recreate the textures now, before the upload that follows this call.
        repaint();
        // repaint() paints synchronously only while the window is exposed and not in a
        // pending resize (as right after the device window changed its minimum size);
        // the textures must exist for the upload that follows all the same.
        if (needUpdate && QOpenGLFunctions::isInitialized(QOpenGLFunctions::d_ptr) && context()) {
            makeCurrent();
            deInitTextures();
            initTextures();
            needUpdate = false;
            doneCurrent();
        }
    }
}

QSize YuvShaderView::frameSize() const
{
    return pictureSize;
}

void YuvShaderView::updateTextures(const quint8 *dataY, const quint8 *dataU, const quint8 *dataV, quint32 linesizeY,
                                   quint32 linesizeU, quint32 linesizeV)
{
    if (!textureInited) {
        return;
    }
    updateTexture(textures[0], 0, dataY, linesizeY);
    updateTexture(textures[1], 1, dataU, linesizeU);
    updateTexture(textures[2], 2, dataV, linesizeV);
    freshPicture = true;
    update();
}

quint64 YuvShaderView::shownPictures() const
{
    return shown;
}

void YuvShaderView::initializeGL()
{
    initializeOpenGLFunctions();
    connect(context(), &QOpenGLContext::aboutToBeDestroyed, this, &YuvShaderView::releaseGlObjects,
            Qt::DirectConnection);
    hasGlObjects = true;
    glDisable(GL_DEPTH_TEST);

    vbo.create();
    vbo.bind();
    vbo.allocate(coordinate, sizeof(coordinate));
    initShader();

    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

void YuvShaderView::resizeGL(int width, int height)
{
    // The framebuffer has device pixels; width and height are logical ones.
    const qreal ratio = devicePixelRatioF();
    glViewport(0, 0, qRound(width * ratio), qRound(height * ratio));
    repaint();
}

void YuvShaderView::paintGL()
{
    if (needUpdate) {
        deInitTextures();
        initTextures();
        needUpdate = false;
    }
    if (textureInited) {
        // At the picture's own size every pixel is one sample: nearest gives the same
        // result as linear for a fraction of the work on a software rasteriser.
        const QSize viewport = size() * devicePixelRatioF();
        setFiltering(viewport == pictureSize ? GL_NEAREST : GL_LINEAR);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, textures[0]);
        glActiveTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, textures[1]);
        glActiveTexture(GL_TEXTURE2);
        glBindTexture(GL_TEXTURE_2D, textures[2]);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        if (freshPicture) {
            freshPicture = false;
            ++shown;
            emit pictureShown();
        }
    }
}

void YuvShaderView::initShader()
{
    QString fragmentSource = fragmentShaderSource;
    if (QCoreApplication::testAttribute(Qt::AA_UseOpenGLES)) {
        fragmentSource.prepend(QStringLiteral("precision mediump int;\nprecision mediump float;\n"));
    }
    shaderProgram = std::make_unique<QOpenGLShaderProgram>();
    shaderProgram->addShaderFromSourceCode(QOpenGLShader::Vertex, vertexShaderSource);
    shaderProgram->addShaderFromSourceCode(QOpenGLShader::Fragment, fragmentSource);
    shaderProgram->link();
    shaderProgram->bind();

    shaderProgram->setAttributeBuffer("vertexIn", GL_FLOAT, 0, 3, 3 * sizeof(GLfloat));
    shaderProgram->enableAttributeArray("vertexIn");
    shaderProgram->setAttributeBuffer("textureIn", GL_FLOAT, 12 * sizeof(GLfloat), 2, 2 * sizeof(GLfloat));
    shaderProgram->enableAttributeArray("textureIn");

    shaderProgram->setUniformValue("textureY", 0);
    shaderProgram->setUniformValue("textureU", 1);
    shaderProgram->setUniformValue("textureV", 2);
}

// Chroma planes of odd-sized pictures have the rounded-up size (FFmpeg's chroma
// planes are that large), so textures and uploads both use it: the upload fits the
// texture and never reads past the plane's last column or row.
QSize YuvShaderView::chromaSize() const
{
    return QSize((pictureSize.width() + 1) / 2, (pictureSize.height() + 1) / 2);
}

void YuvShaderView::initTextures()
{
    for (int plane = 0; plane < 3; ++plane) {
        const QSize size = plane == 0 ? pictureSize : chromaSize();
        glGenTextures(1, &textures[plane]);
        glBindTexture(GL_TEXTURE_2D, textures[plane]);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        filtering = GL_LINEAR;
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameterf(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RED, size.width(), size.height(), 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    }
    textureInited = true;
}

void YuvShaderView::setFiltering(GLint filter)
{
    if (filter == filtering) {
        return;
    }
    filtering = filter;
    for (GLuint texture : textures) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    }
}

void YuvShaderView::deInitTextures()
{
    if (QOpenGLFunctions::isInitialized(QOpenGLFunctions::d_ptr)) {
        glDeleteTextures(3, textures);
    }
    textures[0] = textures[1] = textures[2] = 0;
    textureInited = false;
}

void YuvShaderView::updateTexture(GLuint texture, quint32 textureType, const quint8 *pixels, quint32 stride)
{
    if (!pixels) {
        return;
    }
    const QSize size = textureType == 0 ? pictureSize : chromaSize();
    makeCurrent();
    glBindTexture(GL_TEXTURE_2D, texture);
    // FFmpeg pads its lines: read each line's pixels and skip the rest.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(stride));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.width(), size.height(), GL_RED, GL_UNSIGNED_BYTE, pixels);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    doneCurrent();
}
