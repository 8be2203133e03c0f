#ifndef YUVSHADERVIEW_H
#define YUVSHADERVIEW_H

#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <QOpenGLWidget>

#include <memory>

// The drawing path for hardware OpenGL: YUV 4:2:0 pictures in three single-channel
// textures, converted to RGB in the fragment shader, on one rectangle that fills the
// widget. Sampled with nearest filtering when the picture is shown at its own size, linear
// otherwise. A child of QYUVOpenGLWidget, which forwards the pictures. GUI thread only.
// Life: the GL objects (textures, program, vertex buffer) are made by initializeGL() in the
// widget's context and freed, with that context current, once: when the context is about to
// be destroyed (the widget moves to another window, which gives it a new context and a new
// initializeGL(), or goes), or by the destructor, whichever comes first.
class YuvShaderView : public QOpenGLWidget, protected QOpenGLFunctions
{
    Q_OBJECT
public:
    explicit YuvShaderView(QWidget *parent = nullptr);
    ~YuvShaderView() override;

    // A new size recreates the textures at once (through an immediate repaint).
    void setFrameSize(const QSize &frameSize);
    QSize frameSize() const;
    // Uploads one picture; the planes need to stay valid only until this returns.
    // A null plane keeps that texture's previous contents.
    void updateTextures(const quint8 *dataY, const quint8 *dataU, const quint8 *dataV, quint32 linesizeY,
                        quint32 linesizeU, quint32 linesizeV);
    // Paints that drew a picture not drawn before.
    quint64 shownPictures() const;

signals:
    // A paint drew a picture not drawn before.
    void pictureShown();

protected:
    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;

private:
    // Frees the GL objects with the context current; does nothing when there are none.
    void releaseGlObjects();
    void initShader();
    void initTextures();
    void deInitTextures();
    void updateTexture(GLuint texture, quint32 textureType, const quint8 *pixels, quint32 stride);
    QSize chromaSize() const;
    void setFiltering(GLint filter);

    QSize pictureSize = {-1, -1};
    bool needUpdate = false;
    bool textureInited = false;
    GLint filtering = GL_LINEAR;
    bool freshPicture = false;
    quint64 shown = 0;
    QOpenGLBuffer vbo;
    std::unique_ptr<QOpenGLShaderProgram> shaderProgram;
    bool hasGlObjects = false;
    GLuint textures[3] = {0, 0, 0}; // Y, U, V
};

#endif // YUVSHADERVIEW_H
