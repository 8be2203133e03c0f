#ifndef QYUVOPENGLWIDGET_H
#define QYUVOPENGLWIDGET_H

#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>

// Draws YUV 4:2:0 pictures: three single-channel textures, converted to RGB in the
// fragment shader, on one rectangle that fills the widget. GUI thread only.
class QYUVOpenGLWidget : public QOpenGLWidget, protected QOpenGLFunctions
{
    Q_OBJECT
public:
    explicit QYUVOpenGLWidget(QWidget *parent = nullptr);
    ~QYUVOpenGLWidget() override;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // A new size recreates the textures at once (through an immediate repaint).
    void setFrameSize(const QSize &frameSize);
    QSize frameSize() const;
    // Uploads one picture; the planes need to stay valid only until this returns.
    // A null plane keeps that texture's previous contents.
    void updateTextures(const quint8 *dataY, const quint8 *dataU, const quint8 *dataV,
                        quint32 linesizeY, quint32 linesizeU, quint32 linesizeV);

protected:
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;

private:
    void initShader();
    void initTextures();
    void deInitTextures();
    void updateTexture(GLuint texture, quint32 textureType, const quint8 *pixels, quint32 stride);
    QSize chromaSize() const;

    QSize pictureSize = {-1, -1};
    bool needUpdate = false;
    bool textureInited = false;
    QOpenGLBuffer vbo;
    QOpenGLShaderProgram shaderProgram;
    GLuint textures[3] = {0, 0, 0}; // Y, U, V
};

#endif // QYUVOPENGLWIDGET_H
